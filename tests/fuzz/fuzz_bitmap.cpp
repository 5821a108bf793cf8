// Coverage-guided fuzzing of the host's bitmap decoder: any bytes decode or give a ModuleError,
// never a crash or a read outside the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "module_image.h"
#include "pe_loader.h"

// The decoder comes with the module loaders; this fuzzer opens no module.
namespace gaugehost {
std::unique_ptr<ModuleImage> load_pe_module(const std::string& path) { throw ModuleError(path + ": not loaded here"); }
}  // namespace gaugehost

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that the sanitizer sees any read past them.
  const std::vector<uint8_t> bytes(data, data + size);
  try {
    const gaugehost::DecodedBitmap bitmap = gaugehost::decode_dib(bytes.data(), bytes.size());
    if (bitmap.rgb.size() != static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height)) {
      __builtin_trap();
    }
  } catch (const gaugehost::ModuleError&) {
  }
  return 0;
}
