// The errors the host raises: a gauge that cannot be loaded or run, a bad command line or script
// (GaugeError), a module file or part of one that cannot be used (ModuleError). Caught at the
// top of the program and printed; the host never crashes on bad input.
#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace gaugehost
