// The validator's phases, each run on its own (in a check process on Linux and Windows):
//   records  every record read before the host binds the gauge, then the host binding it;
//   calls    one life cycle under the convention wrapper, the records watched, the cost timed;
//   life     service ids, ending and starting again, load cycles, calls before set-up, the
//            sound library bound and released in pairs;
//   values   hostile and seeded random token values; the same inputs give the same outputs;
//   clicks   clicks over the gauge in every phase of the life cycle.
// phases.cpp holds the records phase and the table; calls_and_life.cpp and values_and_clicks.cpp
// the run phases.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "validator/report.h"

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

struct Phase {
  const char* name;
  std::function<void(const std::string&, const Settings&, Sink&)> run;
};

// The phases that run module code, in their order: calls, life, values, clicks.
const std::vector<Phase>& run_phases();

// Runs one phase by name ("records" or one of run_phases()); false when the gauge cannot run
// (the records phase only). Throws GaugeError for an unknown name.
bool run_phase(const std::string& name, const std::string& path, const Settings& settings, Sink& sink);

// The simulator's tokens, the library-call log and the fake sound library as at start.
void reset_host();

void phase_calls(const std::string& path, const Settings& settings, Sink& sink);
void phase_life(const std::string& path, const Settings& settings, Sink& sink);
void phase_values(const std::string& path, const Settings& settings, Sink& sink);
void phase_clicks(const std::string& path, const Settings& settings, Sink& sink);

}  // namespace gaugehost::validation
