// The validator's phases, each run on its own (in a check process on Linux and Windows):
//   records  every record read before the host binds the gauge, then the host binding it;
//   calls    one life cycle under the convention wrapper, the records watched, the cost timed;
//   life     service ids, ending and starting again, load cycles, calls before set-up, the
//            sound library bound and released in pairs;
//   values   hostile and seeded random token values; the same inputs give the same outputs;
//   clicks   clicks over the gauge in every phase of the life cycle.
// phases.cpp holds the records phase and running one by name (their order: phase_settings.h);
// calls_and_life.cpp and values_and_clicks.cpp the run phases.
#pragma once

#include <string>

#include "validator/phase_settings.h"
#include "validator/report.h"

namespace gaugehost::validation {

class LineSink;

// Runs one phase by name ("records" or one of RunPhaseNames); false when the gauge cannot run
// (the records phase only). Throws GaugeError for an unknown name.
bool run_phase(const std::string& name, const std::string& path, const Settings& settings, Sink& sink);

// The same at a check process's end: its lines on the sink (a phase that throws is a FAIL
// "<phase>.error"), ending with the end marker; returns whether the gauge can run.
bool run_phase_on(LineSink& sink, const std::string& phase, const std::string& path, const Settings& settings);

// The simulator's tokens, the library-call log and the fake sound library as at start.
void reset_host();

void phase_calls(const std::string& path, const Settings& settings, Sink& sink);
void phase_life(const std::string& path, const Settings& settings, Sink& sink);
void phase_values(const std::string& path, const Settings& settings, Sink& sink);
void phase_clicks(const std::string& path, const Settings& settings, Sink& sink);

}  // namespace gaugehost::validation
