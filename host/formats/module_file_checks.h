// The checks of a module file as the simulator's loader reads it, from the file's bytes alone:
// PE32 for i386, a DLL, base relocations, not cut short, exactly the two data exports Linkage
// @1 and ImportTable @2 and no function, imports from system DLLs only, a version record, and
// bitmap resources of the standard type in language 1033 in the device-independent format.
// Any bytes are safe to check: every offset is tested against the file before it is read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/check_result.h"

namespace gaugehost {

// One result per check ("binary.format", "binary.exports", ...); file_name is the name the
// export directory should carry.
std::vector<CheckResult> check_module_file(std::span<const uint8_t> bytes, const std::string& file_name);

}  // namespace gaugehost
