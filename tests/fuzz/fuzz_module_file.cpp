// Coverage-guided fuzzing of the validator's module-file checks: any bytes give results, never
// a crash or a read outside the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/module_file_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const auto results = gaugehost::check_module_file(bytes, "orvikstab.gau");
  if (results.empty()) __builtin_trap();  // every file gets at least its format checked
  return 0;
}
