// The errors the host raises: a gauge that cannot be loaded or run, a bad command line or script
// (GaugeError), a module file or part of one that cannot be used (ModuleError). Caught at the
// top of the program and printed; the host never crashes on bad input.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

#include "common/format.h"

namespace gaugehost {

struct GaugeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A command line that does not say what to do: an unknown command or option, a missing or
// malformed operand. The program prints the command's usage with it and exits with status 2.
struct UsageError : GaugeError {
  using GaugeError::GaugeError;
};

// A module file, or part of one, that cannot be used: the message names the file and the fault.
struct ModuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How a program ends on an error it caught: what it printed so far on `out` stays first, then
// "gaugehost: MESSAGE" on `err`; the exit status, 2 for a UsageError (the caller adds the usage),
// else 1.
// Messages carry what modules and files said (names, texts, paths), so they reach the terminal
// only through terminal_text: control bytes escaped, never obeyed.
inline int report_error(const std::exception& e, std::ostream& out, std::ostream& err) {
  out.flush();
  err << "gaugehost: " << terminal_text(e.what()) << "\n";
  return dynamic_cast<const UsageError*>(&e) != nullptr ? 2 : 1;
}

// A warning or a note on `err`, as "gaugehost: MESSAGE", escaped like an error.
inline void report_warning(const std::string& message, std::ostream& err) {
  err << "gaugehost: " << terminal_text(message) << "\n";
}

}  // namespace gaugehost
