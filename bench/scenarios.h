// The four gauges as the benchmarks and the instruction counter drive them in this process, set
// up as their scenarios say (scenario_values.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/gauge.h"
#include "runtime/simulator.h"
#include "scenario_values.h"

namespace gaugebench {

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
