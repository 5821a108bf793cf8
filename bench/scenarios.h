// The four gauges as the benchmarks and the instruction counter drive them: each with token
// values that put every needle, tape and readout somewhere in the middle of its range, so a
// frame shows what a pilot sees in flight rather than an empty panel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/gauge.h"
#include "runtime/simulator.h"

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

// The native module of a gauge in this build tree, or an empty string.
inline std::string module_path(std::string_view gauge) {
  static const std::pair<const char*, const char*> native[] = {
#include "bench_modules.inc"
      {"", ""},
  };
  for (const auto& [name, path] : native) {
    if (gauge == name && *name != '\0') return path;
  }
  return {};
}

// Loads, starts and sets up the gauge as its scenario says, then runs a few updates so that
// every first-cycle step, cache and buffer is behind it.
inline std::unique_ptr<gaugehost::Gauge> load_scenario(const Scenario& scenario, int warm_updates = 16) {
  auto gauge = gaugehost::Gauge::load(module_path(scenario.gauge));
  gauge->start();
  auto& simulator = gaugehost::Simulator::instance();
  for (const auto& [token, value] : scenario.tokens) simulator.set_token(token, value);
  gauge->update();
  for (const auto& [x, y] : scenario.clicks) {
    gauge->click(x, y);
    gauge->update();
  }
  gauge->update(warm_updates);
  simulator.take_key_events();
  return gauge;
}

}  // namespace gaugebench
