// The binary checks of a module file (binary_checks.h).
#include "validator/binary_checks.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "formats/module_file_checks.h"

namespace gaugehost::validation {

bool is_native_build(const std::string& path) {
  try {
    const std::vector<uint8_t> magic = read_file_head(path, 4, "module");
    return magic.size() == 4 && std::memcmp(magic.data(), "\x7f" "ELF", 4) == 0;
  } catch (const GaugeError&) {
    return false;  // the binary checks name why the file cannot be read
  }
}

void binary_checks(const std::string& path, Sink& sink) {
  std::vector<uint8_t> bytes;
  try {
    bytes = read_file(path, 256u << 20, "module");
  } catch (const GaugeError& e) {
    sink.fail("binary.file", e.what());
    return;
  }
  for (const CheckResult& r : check_module_file(bytes, std::filesystem::path(path).filename().string())) {
    sink.result(r.level, r.check, r.message);
  }
}

}  // namespace gaugehost::validation
