// gaugehost validate: a strict check of gauge modules before a panel trusts them.
//
// Each module goes through, in order:
//   binary    the file as the simulator's loader sees it (.gau only): PE32 for i386, a DLL, the
//             two data exports Linkage @1 and ImportTable @2 and nothing else, imports from
//             system DLLs only, a version record, bitmaps of the standard type in language 1033
//             in the device-independent format;
//   records   every record reached from Linkage: values, pointers, reserved words, the chain,
//             failure lists, the mouse list, the bitmaps the elements name;
//   calls     one life cycle with every callback called through a wrapper that checks the
//             standard-call convention, the callee-saved registers and the floating-point
//             control words; records untouched but for the hidden bit, text buffers guarded;
//             the cost of every callback;
//   life      service ids from -1 to 255 and the 32-bit extremes, ending and starting again,
//             load and unload cycles, calls before the first cycle, a second set-up, the sound
//             library bound and released in pairs;
//   values    every bound token with hostile and seeded random values: no crash, nothing
//             changed but the hidden bit and the text, the same inputs give the same outputs;
//   clicks    clicks over the gauge in every phase of the life cycle.
// Every phase after the binary checks runs in a check process (a module runner on Linux): a
// crash, a hang or a stack fault in module code is a FAIL naming the step, and the validator
// carries on.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/check_result.h"
#include "validator/phase_settings.h"

namespace gaugehost {

struct ValidateOptions {
  int strictness = 5;                 // 1 to 10: how many values, clicks and cycles; cost budget
  std::optional<uint64_t> seed;       // random when not given (and printed)
  int repeat = 1;                     // the run phases repeated, the seed advancing each time
  bool json = false;                  // one JSON object instead of the text lines
  bool warnings_as_errors = false;
  double timeout_seconds = 20.0;      // a phase's time at strictness 1 and 2 (phase_time_limit)
};

struct ModuleReport {
  std::string path;
  std::vector<CheckResult> results;
};

// Validates the modules and prints the report on out, progress on err. Returns the exit code:
// 0 when nothing failed (nor warned, with warnings_as_errors), 1 otherwise.
int validate_modules(const std::vector<std::string>& modules, const ValidateOptions& options, std::ostream& out,
                     std::ostream& err, std::vector<ModuleReport>* reports = nullptr);

// A validate command line: the options, the modules and the hidden options of a check process.
struct ValidateCommand {
  ValidateOptions options;
  std::vector<std::string> modules;
  std::string phase, call_note;  // a check process: its phase and its page
  int round = 0;
};

// Reads `validate MODULE... [options]` through the one option reader (common/parse.h); throws
// UsageError for an unknown option, a bad value or no module.
ValidateCommand read_validate_command(const std::vector<std::string>& args);

// The deadline of one phase's check process, on the validator's own clock: --timeout at
// strictness 1 and 2, and as much more as the strictness asks more work (its square, over 5),
// so that a slow machine does not take a long phase for a hang.
double phase_time_limit(const ValidateOptions& options);

// The command line "validate ...": the modules validated, or, with --phase, this process is a
// check process and runs the phase (set_phase_child), never returning. Throws UsageError for a
// bad command line, GaugeError for a check process where there is none to run.
int validate_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The check process's entry, set by the programs that run module code (the runner program, the
// Windows program); the host built without module code has none.
using PhaseChild = void (*)(const std::string& phase, const std::string& path, const validation::Settings& settings,
                            const std::string& call_note);
void set_phase_child(PhaseChild child);

}  // namespace gaugehost
