// One result of a check of a module: its level, the check's name and what was found where.
#pragma once

#include <string>

namespace gaugehost {

enum class CheckLevel { pass, warn, fail, note };

struct CheckResult {
  CheckLevel level;
  std::string check;    // "binary.exports", "records.chain", "calls.convention", ...
  std::string message;  // what and where
};

}  // namespace gaugehost
