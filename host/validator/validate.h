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
// On Linux every phase after the binary checks runs in a child process: a crash, a hang or a
// stack fault in module code is a FAIL naming the step, and the validator carries on.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/check_result.h"

namespace gaugehost {

struct ValidateOptions {
  int strictness = 5;                 // 1 to 10: how many values, clicks and cycles; cost budget
  std::optional<uint64_t> seed;       // random when not given (and printed)
  int repeat = 1;                     // the run phases repeated, the seed advancing each time
  bool json = false;                  // one JSON object instead of the text lines
  bool warnings_as_errors = false;
  double timeout_seconds = 20.0;      // a step that gives no answer in this time has hung
};

struct ModuleReport {
  std::string path;
  std::vector<CheckResult> results;
};

// Validates the modules and prints the report on out, progress on err. Returns the exit code:
// 0 when nothing failed (nor warned, with warnings_as_errors), 1 otherwise.
int validate_modules(const std::vector<std::string>& modules, const ValidateOptions& options, std::ostream& out,
                     std::ostream& err, std::vector<ModuleReport>* reports = nullptr);

// The command line after "validate": MODULE... and the options; throws GaugeError on bad input.
int validate_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gaugehost
