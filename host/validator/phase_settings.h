// What the validator tells a check process about the phase it runs: how hard to try and the
// seed (Settings), and the run phases by name in their order. Both ends use it: the validator,
// which builds without module code (the host's core program), and the check process.
#pragma once

#include <algorithm>
#include <cstdint>

namespace gaugehost::validation {

// How hard the run phases try, and their seed.
struct Settings {
  int strictness = 5;
  uint64_t seed = 0;
  int round = 0;  // repeat number

  int calls_updates() const { return 5 * strictness; }
  int random_values() const { return 4 * strictness * strictness; }
  int combined_rounds() const { return 10 * strictness; }
  int load_cycles() const { return 2 * strictness; }
  // Cost budget of one callback (median), microseconds.
  double budget_us() const {
    static const double table[] = {20000, 20000, 10000, 5000, 2000, 1000, 500, 500, 200, 200, 100};
    return table[std::clamp(strictness, 1, 10)];
  }
};

// The phases that run module code, in their order, after the records phase ("records").
inline constexpr const char* RunPhaseNames[] = {"calls", "life", "values", "clicks"};

}  // namespace gaugehost::validation
