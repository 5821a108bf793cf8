// Rounding a double to single precision, for the readouts that take their values through a
// float as the instruments always did.
#pragma once

#include <limits>

// Nearest-even, as the hardware rounds, and defined for every input: beyond the float range
// (after rounding) the result is an infinity of the value's sign, NaN stays NaN. A plain
// conversion would be undefined for those inputs; this one only ever converts values in range.
inline float single(double x) {
  // Half-way between FLT_MAX and 2^128: from here on, nearest-even rounds to infinity.
  constexpr double overflow = 0x1.ffffffp127;
  if (x >= overflow) return std::numeric_limits<float>::infinity();
  if (x <= -overflow) return -std::numeric_limits<float>::infinity();
  if (x > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::max();
  if (x < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::max();
  return static_cast<float>(x);
}
