// The binary checks of a module file (binary_checks.h).
#include "validator/binary_checks.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "formats/module_file_checks.h"

namespace gaugehost::validation {

bool is_native_build(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

void binary_checks(const std::string& path, Sink& sink) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    sink.fail("binary.file", "cannot open the file");
    return;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0 || length > (256 << 20)) {
    sink.fail("binary.file", "unreadable or larger than 256 MiB");
    return;
  }
  std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) {
    sink.fail("binary.file", "cannot read the file");
    return;
  }
  for (const CheckResult& r : check_module_file(bytes, std::filesystem::path(path).filename().string())) {
    sink.result(r.level, r.check, r.message);
  }
}

}  // namespace gaugehost::validation
