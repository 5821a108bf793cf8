// Where @NAME@'s parts are, in pixels of its @FACE_WIDTH@ x 256 face: one table for the module's
// records and the painter's art, so a part's bitmap, its place and the paint under it cannot
// drift apart. Plain integers only: the painter is built for the build machine.
#pragma once

#include <cstdint>

namespace @NAME@_layout {

inline constexpr int32_t FaceWidth = @FACE_WIDTH@, FaceHeight = 256;
// The dial: a round face about its centre.
inline constexpr int32_t DialX = 128, DialY = 128;
@{needle
// The needle turns about the dial's centre, where the painter draws its boss.
inline constexpr int32_t PivotX = DialX, PivotY = DialY;
// The needle bitmap, drawn pointing right; this point of it lands on the pivot.
inline constexpr uint32_t NeedleResourceId = 0x1100;
inline constexpr int32_t NeedleWidth = 110, NeedleHeight = 8;
inline constexpr int32_t NeedlePivotX = 6, NeedlePivotY = 4;
// The scale: value 0 at the lower left, value 100 at the lower right, clockwise through the top
// (270 degrees of arc). The three calibration points lie on the marks' ring, 100 px out.
inline constexpr int32_t ScaleRadius = 100;
inline constexpr double ScaleLow = 0.0, ScaleMid = 50.0, ScaleHigh = 100.0;
inline constexpr int32_t LowMarkX = 57, LowMarkY = 199;     // 135 degrees below the right
inline constexpr int32_t MidMarkX = 128, MidMarkY = 28;     // straight up
inline constexpr int32_t HighMarkX = 199, HighMarkY = 199;  // 45 degrees below the right
@}
@{readout
// The readout's text box, below the dial's centre; the painter darkens a window under it.
inline constexpr int32_t ReadoutX = 106, ReadoutY = 170;
inline constexpr int32_t ReadoutWidth = 46, ReadoutHeight = 26;
@}
@{lamp tape button
// The column right of the dial, which holds the lamp, the tape and the button.
inline constexpr int32_t ColumnX = 256, ColumnWidth = FaceWidth - ColumnX;
@}
@{lamp
// The lamp: two frames of one size, unlit (0x1200) and lit (0x1201), drawn at one place.
inline constexpr uint32_t LampResourceId = 0x1200;
inline constexpr int32_t LampX = 268, LampY = 20, LampWidth = 56, LampHeight = 28;
@}
@{tape
// The tape: a strip (0x1300) twice as high as its window (0x1301). The window shows the strip's
// upper, dark half at TapeLow and its lower, lit half at TapeHigh, so the bar rises from the
// bottom of the window as the value does.
inline constexpr uint32_t TapeResourceId = 0x1300;
inline constexpr int32_t TapeX = 290, TapeY = 68, TapeWidth = 12, TapeWindowHeight = 120;
inline constexpr double TapeLow = 0.0, TapeHigh = 100.0;
@}
@{button
// The push button: its lamp's frames, unlit (0x1400) and lit (0x1401), fill the button, and a
// click anywhere on it counts.
inline constexpr uint32_t ButtonResourceId = 0x1400;
inline constexpr int32_t ButtonX = 268, ButtonY = 206, ButtonWidth = 56, ButtonHeight = 36;
@}

}  // namespace @NAME@_layout
