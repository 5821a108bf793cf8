// Writes damaged copies of a module file for the damaged-copy sweep (damaged_copies.sh): each
// copy has one 32-bit word replaced, at a place drawn from the headers and the sections that
// hold no code (damaged code is the module's own fault; the host must survive every damaged
// record and header), with a value drawn from the ones that break readers: 0, all ones, the
// 32-bit extremes, a flipped bit, a large size. The same seed gives the same copies.
// usage: damage_module MODULE OUT_FOLDER COUNT SEED
//
// With --crash-at, one copy whose code writes to a low address at an offset of the image (the
// start of a callback, as `gaugehost inspect` shows it): a module that crashes there, for the
// tests that run a crashing real module under each loader. With --hang-at, one whose code jumps
// to itself there: a module that never returns.
// usage: damage_module --crash-at|--hang-at MODULE OUT_FILE HEX_OFFSET
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formats/pe_file.h"

namespace {

uint32_t word_at(const std::vector<uint8_t>& bytes, std::size_t at) {
  uint32_t v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, &bytes[at], 4);
  return v;
}

// [begin, end) of the headers and of every section without code, in the file; the whole file
// when its headers cannot be read.
std::vector<std::pair<std::size_t, std::size_t>> data_ranges(const std::vector<uint8_t>& bytes) {
  namespace pe = gaugehost::pe;
  pe::Headers headers;
  if (pe::read_headers(bytes, headers) != pe::HeaderFault::none) return {{0, bytes.size()}};
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  const std::size_t table = headers.section_table_offset();
  ranges.emplace_back(0, std::min(bytes.size(), table + pe::SectionHeaderSize * headers.sections.size()));
  for (const pe::SectionHeader& section : headers.sections) {
    if (section.executable()) continue;  // damaged code is the module's own fault
    const std::size_t size = section.raw_size, at = section.raw_offset;
    if (at < bytes.size() && size > 0) ranges.emplace_back(at, std::min<std::size_t>(bytes.size(), at + size));
  }
  return ranges;
}

}  // namespace

int code_copy(const char* module, const char* out, const char* offset_text, bool hang) {
  std::ifstream in(module, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  namespace pe = gaugehost::pe;
  pe::Headers headers;
  if (pe::read_headers(bytes, headers) != pe::HeaderFault::none) {
    std::fprintf(stderr, "damage_module: %s is not a module\n", module);
    return 1;
  }
  const uint64_t rva = std::stoull(offset_text, nullptr, 16);
  const uint8_t write_low[] = {0xA3, 0x10, 0x00, 0x00, 0x00};  // mov [0x10], eax
  const uint8_t jump_here[] = {0xEB, 0xFE, 0x90, 0x90, 0x90};  // jmp $
  const auto at = pe::File(bytes, headers).file_offset(rva, sizeof write_low);
  if (!at) {
    std::fprintf(stderr, "damage_module: %s holds no code at +0x%llx\n", module, static_cast<unsigned long long>(rva));
    return 1;
  }
  std::memcpy(&bytes[*at], hang ? jump_here : write_low, sizeof write_low);
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && (std::string(argv[1]) == "--crash-at" || std::string(argv[1]) == "--hang-at")) {
    return code_copy(argv[2], argv[3], argv[4], std::string(argv[1]) == "--hang-at");
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: damage_module MODULE OUT_FOLDER COUNT SEED\n"
                         "       damage_module --crash-at|--hang-at MODULE OUT_FILE HEX_OFFSET\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() < 64) {
    std::fprintf(stderr, "damage_module: %s is not a module\n", argv[1]);
    return 1;
  }
  // A place in a region drawn first (the headers, or one section), then a word in it: drawn by
  // byte over the whole file, nearly every copy of a module rich in bitmaps would change a pixel,
  // and the copies would run the same checks over and over while the records and headers, where
  // a reader can go wrong, went untouched.
  const auto ranges = data_ranges(bytes);
  std::mt19937 random(static_cast<uint32_t>(std::stoul(argv[4])));
  const int count = std::stoi(argv[3]);
  for (int k = 0; k < count; ++k) {
    const auto& [begin, end] = ranges[random() % ranges.size()];
    const std::size_t at = (begin + random() % (end - begin)) & ~std::size_t{3};
    const uint32_t old = word_at(bytes, at);
    const uint32_t values[] = {0u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, old ^ (1u << (random() % 32)),
                               old + 0x100000u, old - 1, 0x00100000u};
    uint32_t value = values[random() % std::size(values)];
    std::vector<uint8_t> copy = bytes;
    if (at + 4 <= copy.size()) std::memcpy(&copy[at], &value, 4);
    char name[64];
    std::snprintf(name, sizeof name, "/copy%03d-at%06zx.gau", k, at);
    std::ofstream(std::string(argv[2]) + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
  }
  return 0;
}
