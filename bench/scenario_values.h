// The four gauges' benchmark scenarios as values: each with token values that put every needle,
// tape and readout somewhere in the middle of its range, so a frame shows what a pilot sees in
// flight rather than an empty panel. Shared by the benchmarks in this process (scenarios.h) and
// those through module runners (runner_bench.cpp).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace gaugebench {

struct Scenario {
  const char* gauge;  // module name
  const char* title;
  std::vector<std::pair<uint32_t, double>> tokens;
  std::vector<std::pair<int, int>> clicks;  // after the tokens, each followed by one update
  int formattings;                          // "%.0f"-style texts one update prints
};

inline const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"orvikstab", "stabilator", {{61, 75.0}}, {}, 0},
      {"orvikradalt", "radar altimeter", {{614, 306.55288}}, {}, 1},
      {"orvikpwrlts",
       "lights panel",
       {{364, 1}, {619, 1}, {368, 1}, {10, 1}, {773, 1}, {620, 1}, {11, 1}},
       {{314, 324}},
       0},
      {"orviktq",
       "engine display",
       {{156, 9560}, {155, 10445266}, {135, 14745.6}, {136, 16384}, {161, 16384}, {303, 15}, {304, 15},
        {791, 1200}},
       {},
       7},
  };
  return all;
}

}  // namespace gaugebench
