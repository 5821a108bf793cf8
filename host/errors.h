// The one error type the host raises: a gauge that cannot be loaded or run, a bad command line
// or script. Caught at the top of the program and printed; the host never crashes on bad input.
#pragma once

#include <stdexcept>
#include <string>

namespace gaugehost {

struct GaugeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace gaugehost
