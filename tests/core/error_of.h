// The message of the GaugeError a call throws, "(no error)" when it throws none: for tables of
// inputs that must be refused with a reason.
#pragma once

#include <functional>
#include <string>

#include "common/errors.h"

namespace gaugehost {

inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const GaugeError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace gaugehost
