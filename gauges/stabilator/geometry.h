// Where the stabilator indicator's parts are, in pixels of its 329 x 240 face. One table for the
// module's records, the painter's art and the tests, so the needle, its pivot and the scale
// cannot drift apart. Plain integers only: the painter is built for the build machine.
#pragma once

#include <cstdint>

namespace stabilator {

// The needle turns about this point of the face, where the painter draws its boss.
inline constexpr int32_t PivotX = 145, PivotY = 76;
// The point of the needle bitmap that lands on the pivot.
inline constexpr int32_t NeedlePivotX = 2, NeedlePivotY = 3;
// The calibration: the needle points at the 0 mark for value 150 and at the 40 mark for 0.
inline constexpr int32_t ZeroMarkX = 275, ZeroMarkY = 76;
inline constexpr int32_t FortyMarkX = 238, FortyMarkY = 181;
inline constexpr double ZeroMarkValue = 150.0, FortyMarkValue = 0.0;

}  // namespace stabilator
