// Where @NAME@'s parts are, in pixels of its 256 x 256 face: one table for the module's records
// and the painter's art, so the needle, its pivot and the scale cannot drift apart. Plain
// integers only: the painter is built for the build machine.
#pragma once

#include <cstdint>

namespace @NAME@_layout {

inline constexpr int32_t FaceSize = 256;
// The needle turns about the dial's centre, where the painter draws its boss.
inline constexpr int32_t PivotX = 128, PivotY = 128;
// The needle bitmap (resource 0x1100), drawn pointing right; this point of it lands on the pivot.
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
// The readout's text box, below the pivot.
inline constexpr int32_t ReadoutX = 93, ReadoutY = 168;
inline constexpr int32_t ReadoutWidth = 70, ReadoutHeight = 28;

}  // namespace @NAME@_layout
