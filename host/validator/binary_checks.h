// The checks that read a module file without loading it: whether it is a native test build, and
// the file's bytes as the simulator's loader sees them (formats/module_file_checks.h). They run
// in the validator's own process, which may be built without module code.
#pragma once

#include <string>

#include "validator/report.h"

namespace gaugehost::validation {

// True for an ELF file: a native test build, which has no PE structure to check.
bool is_native_build(const std::string& path);

// The file as the simulator's loader reads it.
void binary_checks(const std::string& path, Sink& sink);

}  // namespace gaugehost::validation
