// Where the radar altimeter's parts are, in pixels of its 512 x 512 dial, and which bitmap each
// one is. One table for the module's records, the painter's art and the tests, so the needle's
// pivot, its calibration points, the scale marks and the readout window cannot drift apart.
// Plain numbers only: the painter is built for the build machine.
#pragma once

#include <cstdint>

namespace radar_altimeter {

inline constexpr int32_t BackgroundWidth = 512, BackgroundHeight = 512;
inline constexpr int BackgroundPalette = 186;  // colours of the dial's 8-bit palette

// The needle turns about this point of the dial, where the painter puts a single white pixel.
inline constexpr int32_t PivotX = 251, PivotY = 254;

// The needle bitmap, drawn pointing right: its hub is centred on (NeedlePivotX, NeedlePivotY),
// which lands on the pivot, and its tip is the last column, 142 px out, at the inner ends of
// the long marks.
inline constexpr uint32_t NeedleResourceId = 0x1100;
inline constexpr int32_t NeedleWidth = 168, NeedleHeight = 54;
inline constexpr int32_t NeedlePivotX = 25, NeedlePivotY = 28;
inline constexpr int NeedlePalette = 32;  // grey levels, pure black (transparent) included

// The scale: each mark's angle at the pivot, clockwise on the screen from the rightward
// direction, and the height it stands for. Long marks reach 141 to 168 px from the pivot,
// short marks 154 to 167 px.
struct ScaleMark {
  double angle_deg;
  bool long_mark;
  double ft;
};
//  angle (deg)   long    ft
inline constexpr ScaleMark ScaleMarks[] = {
    // 0 to 200 ft, every 10 ft, from the bottom through 9 o'clock to the top.
    {88.9,  true,  0},
    {98.1,  false, 10},
    {107.2, false, 20},
    {116.0, false, 30},
    {124.9, false, 40},
    {134.1, true,  50},
    {143.3, false, 60},
    {152.4, false, 70},
    {161.2, false, 80},
    {170.7, false, 90},
    {180.0, true,  100},
    {189.5, false, 110},
    {198.4, false, 120},
    {207.5, false, 130},
    {216.5, false, 140},
    {226.2, true,  150},
    {234.9, false, 160},
    {244.1, false, 170},
    {253.1, false, 180},
    {262.1, false, 190},
    {272.6, true,  200},
    // 200 to 1500 ft, every 100 ft, over the upper right quarter.
    {278.2, false, 300},
    {284.4, false, 400},
    {291.6, true,  500},
    {298.4, false, 600},
    {305.0, false, 700},
    {312.0, false, 800},
    {318.9, false, 900},
    {325.9, true,  1000},
    {332.7, false, 1100},
    {340.1, false, 1200},
    {347.0, false, 1300},
    {353.3, false, 1400},
    {0.4,   true,  1500},
};
inline constexpr double LongMarkInnerPx = 141, LongMarkOuterPx = 168;
inline constexpr double ShortMarkInnerPx = 154, ShortMarkOuterPx = 167;

// The needle's calibration, clockwise around the pivot: a point on the long mark of each value,
// about 164 px out. The first stretch, 0 to 200 ft, turns 183.5 degrees through 9 o'clock, the
// long way round; the second, 200 to 1500 ft, turns 87.9 degrees.
struct CalibrationPoint {
  int32_t x, y;
  double ft;
};
//  point on the mark   value (ft)
inline constexpr CalibrationPoint Calibration[] = {
    {254, 418, 0.0},
    {258, 89,  200.0},
    {416, 255, 1500.0},
};

// The readout's text box runs from its position to two pixels past the dial's right edge.
inline constexpr int32_t ReadoutX = 178, ReadoutY = 285;
inline constexpr uint32_t ReadoutBoxWidth = BackgroundWidth + 2 - ReadoutX, ReadoutBoxHeight = 100;

// The black window the digits appear in, below the dial centre. Its edges lean slightly: the
// corners are in the painter's coordinates (pixel (x, y) covers [x, x + 1) x [y, y + 1)), and
// the window covers the pixels of the inclusive box below. Pure black, so not drawn.
struct Corner {
  double x, y;
};
inline constexpr Corner ReadoutWindowCorners[] = {{174.0, 305.0}, {367.0, 305.0}, {365.0, 356.0}, {172.0, 356.0}};
inline constexpr int32_t ReadoutWindowX0 = 172, ReadoutWindowY0 = 305, ReadoutWindowX1 = 366, ReadoutWindowY1 = 355;

}  // namespace radar_altimeter
