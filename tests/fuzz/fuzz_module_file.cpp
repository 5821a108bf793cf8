// Coverage-guided fuzzing of the module-file reader: the validator's checks of any bytes give
// results, never a crash or a read outside the file; and the reads the Linux loader makes of a
// mapped image (relocation blocks patched in place, exports, imports, the resource tree) stay
// inside the image when the bytes themselves are taken as one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "formats/module_file_checks.h"
#include "formats/pe_file.h"

namespace {

namespace pe = gaugehost::pe;

void read_as_image(const std::vector<uint8_t>& bytes) {
  pe::Headers headers;
  if (pe::read_headers(bytes, headers) != pe::HeaderFault::none) return;
  std::vector<uint8_t> image = bytes;  // the mapped image, which relocation patches
  const pe::Image mapped(image.data(), static_cast<uint32_t>(image.size()));
  const auto directory = [&](uint32_t index) -> std::span<uint8_t> {
    const auto [rva, size] = headers.directories[index];
    if (!mapped.holds(rva, size)) return {};
    return std::span(image).subspan(rva, size);
  };
  pe::walk_relocations(directory(pe::RelocationDirectory), static_cast<uint32_t>(image.size()), [&](uint32_t target) {
    uint32_t word;
    std::memcpy(&word, image.data() + target, 4);
    word += 0x10000;
    std::memcpy(image.data() + target, &word, 4);
  });
  if (const auto exports = pe::read_export_directory(mapped, headers.directories[pe::ExportDirectory].rva)) {
    mapped.string_at(exports->name_rva);
    mapped.holds(exports->functions_rva, 4ull * exports->function_count);
  }
  const uint32_t imports = headers.directories[pe::ImportDirectory].rva;
  for (uint32_t i = 0; i < 16; ++i) {
    const auto descriptor = pe::read_import_descriptor(mapped, imports + uint64_t{pe::ImportDescriptorSize} * i);
    if (!descriptor || descriptor->name_rva == 0) break;
    mapped.string_at(descriptor->name_rva);
  }
  const pe::Resources resources(directory(pe::ResourceDirectory));
  pe::walk_resources(resources, [&](uint32_t, const pe::Resources::Entry&, const pe::Resources::Entry& language) {
    if (const auto data = resources.data_entry(language.offset())) mapped.holds(data->rva, data->size);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const auto results = gaugehost::check_module_file(bytes, "orvikstab.gau");
  if (results.empty()) __builtin_trap();  // every file gets at least its format checked
  read_as_image(bytes);
  return 0;
}
