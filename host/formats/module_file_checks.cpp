#include "formats/module_file_checks.h"

#include "common/format.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace gaugehost {
namespace {


class Results {
 public:
  void pass(const std::string& check, const std::string& message) { add(CheckLevel::pass, check, message); }
  void warn(const std::string& check, const std::string& message) { add(CheckLevel::warn, check, message); }
  void fail(const std::string& check, const std::string& message) { add(CheckLevel::fail, check, message); }
  std::vector<CheckResult> take() { return std::move(results_); }

 private:
  void add(CheckLevel level, const std::string& check, const std::string& message) {
    results_.push_back({level, check, message});
  }
  std::vector<CheckResult> results_;
};

uint16_t get16(const std::vector<uint8_t>& f, uint64_t at) {
  uint16_t v;
  std::memcpy(&v, f.data() + at, 2);
  return v;
}
uint32_t get32(const std::vector<uint8_t>& f, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}

struct PeSection {
  std::string name;
  uint32_t rva, virtual_size, raw_offset, raw_size, characteristics;
  bool executable() const { return (characteristics & 0x20000020u) != 0; }
};

// The DLLs every Windows installation carries.
bool system_dll(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::set<std::string> dlls = {
      "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll",
      "shell32.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "winmm.dll",
      "version.dll", "shlwapi.dll", "ws2_32.dll", "wsock32.dll", "rpcrt4.dll", "imm32.dll",
      "winspool.drv", "msimg32.dll", "gdiplus.dll"};
  return dlls.count(name) != 0;
}

class PeFile {
 public:
  explicit PeFile(const std::vector<uint8_t>& bytes) : f_(bytes) {}

  // Parses the headers; returns the fault, or an empty string.
  std::string parse() {
    if (f_.size() < 64 || get16(f_, 0) != 0x5A4D) return "no MZ signature (not a Windows module)";
    const uint32_t pe = get32(f_, 0x3C);
    if (uint64_t{pe} + 24 > f_.size()) return "the file ends before its PE header";
    if (get32(f_, pe) != 0x00004550) return "no PE signature at offset " + hex(pe);
    machine = get16(f_, pe + 4);
    const uint16_t sections = get16(f_, pe + 6);
    const uint16_t optional_size = get16(f_, pe + 20);
    characteristics = get16(f_, pe + 22);
    const uint64_t opt = pe + 24;
    if (optional_size < 96 || opt + optional_size > f_.size()) return "optional header missing or cut short";
    magic = get16(f_, opt);
    if (magic != 0x10B) return "optional header magic " + hex(magic, 3) + " is not PE32 (0x10B)";
    image_base = get32(f_, opt + 28);
    image_size = get32(f_, opt + 56);
    const uint32_t count = get32(f_, opt + 92);
    if (count > 16 || 96 + 8ull * count > optional_size) return "bad data directory count " + std::to_string(count);
    for (uint32_t i = 0; i < count; ++i) {
      directories[i] = {get32(f_, opt + 96 + 8 * i), get32(f_, opt + 100 + 8 * i)};
    }
    const uint64_t table = opt + optional_size;
    if (sections == 0 || sections > 96) return "bad section count " + std::to_string(sections);
    if (table + 40ull * sections > f_.size()) return "the file ends inside its section table";
    for (uint16_t i = 0; i < sections; ++i) {
      const uint64_t s = table + 40ull * i;
      PeSection section;
      section.name = std::string(reinterpret_cast<const char*>(f_.data() + s), strnlen(reinterpret_cast<const char*>(f_.data() + s), 8));
      section.virtual_size = get32(f_, s + 8);
      section.rva = get32(f_, s + 12);
      section.raw_size = get32(f_, s + 16);
      section.raw_offset = get32(f_, s + 20);
      section.characteristics = get32(f_, s + 36);
      this->sections.push_back(section);
    }
    return {};
  }

  // A section whose raw data runs past the end of the file, or an empty string.
  std::string truncation() const {
    for (const PeSection& s : sections) {
      if (s.raw_size != 0 && uint64_t{s.raw_offset} + s.raw_size > f_.size()) {
        return "section " + s.name + " needs bytes up to " + std::to_string(uint64_t{s.raw_offset} + s.raw_size) +
               ", the file has " + std::to_string(f_.size());
      }
    }
    return {};
  }

  const PeSection* section_of(uint32_t rva) const {
    for (const PeSection& s : sections) {
      const uint32_t span = std::max(s.virtual_size, s.raw_size);
      if (rva >= s.rva && rva - s.rva < span) return &s;
    }
    return nullptr;
  }
  // File offset of [rva, rva + length), when the file holds all of it.
  std::optional<uint64_t> offset(uint32_t rva, uint64_t length) const {
    const PeSection* s = section_of(rva);
    if (s == nullptr) return std::nullopt;
    const uint64_t within = rva - s->rva;
    if (within + length > s->raw_size) return std::nullopt;
    const uint64_t at = s->raw_offset + within;
    if (at + length > f_.size()) return std::nullopt;
    return at;
  }
  std::optional<std::string> string_at(uint32_t rva) const {
    const PeSection* s = section_of(rva);
    if (s == nullptr) return std::nullopt;
    const auto at = offset(rva, 1);
    if (!at) return std::nullopt;
    const uint64_t limit = std::min<uint64_t>(f_.size(), s->raw_offset + uint64_t{s->raw_size});
    std::string out;
    for (uint64_t i = *at; i < limit && out.size() < 512; ++i) {
      if (f_[i] == 0) return out;
      out.push_back(static_cast<char>(f_[i]));
    }
    return std::nullopt;
  }
  const std::vector<uint8_t>& bytes() const { return f_; }

  uint16_t machine = 0, characteristics = 0, magic = 0;
  uint32_t image_base = 0, image_size = 0;
  std::pair<uint32_t, uint32_t> directories[16] = {};
  std::vector<PeSection> sections;

 private:
  const std::vector<uint8_t>& f_;
};

// A device-independent bitmap in the standard form; returns the fault or an empty string.
std::string dib_fault(const uint8_t* data, uint64_t size) {
  if (size < 40) return "data of " + std::to_string(size) + " bytes, too short for the 40-byte header";
  uint32_t header, compression, used;
  int32_t width, height;
  uint16_t planes, bits;
  std::memcpy(&header, data, 4);
  std::memcpy(&width, data + 4, 4);
  std::memcpy(&height, data + 8, 4);
  std::memcpy(&planes, data + 12, 2);
  std::memcpy(&bits, data + 14, 2);
  std::memcpy(&compression, data + 16, 4);
  std::memcpy(&used, data + 32, 4);
  if (header != 40) return "information header of " + std::to_string(header) + " bytes, not 40";
  if (planes != 1) return std::to_string(planes) + " planes, not 1";
  if (compression != 0) return "compression " + std::to_string(compression) + ", not none";
  if (bits != 8 && bits != 24) return std::to_string(bits) + " bits per pixel, not 8 or 24";
  if (width <= 0 || width > 8192) return "width " + std::to_string(width);
  if (height == 0 || height > 8192 || height < -8192) return "height " + std::to_string(height);
  if (height < 0) return "rows stored top-down (negative height), not bottom-up";
  const uint64_t palette = bits == 8 ? (used == 0 ? 256 : used) : used;
  if (bits == 8 && (palette < 1 || palette > 256)) return "palette of " + std::to_string(used) + " colours";
  const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
  const uint64_t need = 40 + 4 * palette + stride * uint64_t(height);
  if (need > size) {
    return std::to_string(width) + " x " + std::to_string(height) + " at " + std::to_string(bits) + " bits needs " +
           std::to_string(need) + " bytes, the resource has " + std::to_string(size);
  }
  return {};
}

// Base relocations: where the preferred base is taken, the loader applies every block, so each
// must be whole, lie in the directory and patch 32-bit addresses inside the image only.
void check_relocations(const PeFile& pe, Results& sink) {
  const auto [rva, size] = pe.directories[5];
  if ((pe.characteristics & 0x0001) || size == 0) {
    sink.warn("binary.relocatable", "no base relocations: the module loads only at its preferred base " +
                                        hex(pe.image_base, 8));
    return;
  }
  const auto dir = pe.offset(rva, size);
  if (!dir) {
    sink.fail("binary.relocatable", "the relocation directory (" + std::to_string(size) + " bytes at " + hex(rva) +
                                        ") lies outside the file");
    return;
  }
  const auto& f = pe.bytes();
  uint32_t offset = 0, blocks = 0;
  uint64_t addresses = 0;
  while (offset < size) {
    const std::string where = "relocation block " + std::to_string(blocks) + " at +" + hex(offset);
    if (size - offset < 8) {
      sink.fail("binary.relocatable", where + ": " + std::to_string(size - offset) +
                                          " bytes left in the directory, too few for a block header");
      return;
    }
    const uint32_t page = get32(f, *dir + offset), length = get32(f, *dir + offset + 4);
    const std::string block = where + " (page " + hex(page) + ")";
    std::string fault;
    if (length < 8) {
      fault = "size " + std::to_string(length) + ", less than its 8-byte header";
    } else if (length % 2 != 0) {
      fault = "odd size " + std::to_string(length) + ", not a whole number of 2-byte entries";
    } else if (length > size - offset) {
      fault = "size " + std::to_string(length) + " runs past the end of the " + std::to_string(size) +
              "-byte relocation directory";
    } else if (page >= pe.image_size) {
      fault = "the page lies outside the image of " + std::to_string(pe.image_size) + " bytes";
    }
    for (uint32_t at = 8; fault.empty() && at < length; at += 2) {
      const uint16_t entry = get16(f, *dir + offset + at);
      const uint32_t type = entry >> 12;
      const uint64_t target = uint64_t{page} + (entry & 0xFFFu);
      const std::string which = "entry " + std::to_string((at - 8) / 2);
      if (type == 0) continue;  // padding
      if (type != 3) {
        fault = which + " has type " + std::to_string(type) +
                "; a 32-bit module uses only type 0 (padding) and type 3 (a 32-bit address)";
      } else if (target + 4 > pe.image_size) {
        fault = which + " patches " + hex(target) + ", past the end of the image of " +
                std::to_string(pe.image_size) + " bytes";
      } else {
        ++addresses;
      }
    }
    if (!fault.empty()) {
      sink.fail("binary.relocatable", block + ": " + fault);
      return;
    }
    offset += length;
    ++blocks;
  }
  sink.pass("binary.relocatable", "base relocations: " + std::to_string(blocks) + " blocks, " +
                                      std::to_string(addresses) + " addresses, each inside the image");
}

void check_file(const std::vector<uint8_t>& bytes, const std::string& file_name, Results& sink) {
  PeFile pe(bytes);
  if (const std::string fault = pe.parse(); !fault.empty()) {
    sink.fail("binary.format", fault);
    return;
  }
  if (pe.machine != 0x014C) {
    sink.fail("binary.format", "machine type " + hex(pe.machine, 4) + " is not i386 (0x014C)");
    return;
  }
  sink.pass("binary.format", "PE32 for i386, " + std::to_string(pe.sections.size()) + " sections, image of " +
                                 std::to_string(pe.image_size) + " bytes");
  if (const std::string cut = pe.truncation(); !cut.empty()) {
    sink.fail("binary.truncated", "the file is cut short: " + cut);
    return;
  }
  if (!(pe.characteristics & 0x2000)) {
    sink.fail("binary.dll", "a program, not a DLL (characteristics " + hex(pe.characteristics, 4) + ")");
  } else if (!(pe.characteristics & 0x0002)) {
    sink.fail("binary.dll", "not marked executable (characteristics " + hex(pe.characteristics, 4) + ")");
  } else {
    sink.pass("binary.dll", "a DLL");
  }
  check_relocations(pe, sink);

  // Exports: exactly Linkage @1 and ImportTable @2, both data.
  const auto [export_rva, export_size] = pe.directories[0];
  const auto dir = export_size >= 40 ? pe.offset(export_rva, 40) : std::nullopt;
  if (!dir) {
    sink.fail("binary.exports", "no export directory: Linkage and ImportTable are not exported");
  } else {
    const auto& f = pe.bytes();
    const uint32_t base = get32(f, *dir + 16), functions = get32(f, *dir + 20), names = get32(f, *dir + 24);
    const auto function_table = functions <= 0x10000 ? pe.offset(get32(f, *dir + 28), 4ull * functions) : std::nullopt;
    const auto name_table = names <= 0x10000 ? pe.offset(get32(f, *dir + 32), 4ull * names) : std::nullopt;
    const auto ordinal_table = names <= 0x10000 ? pe.offset(get32(f, *dir + 36), 2ull * names) : std::nullopt;
    if (!function_table || (names != 0 && (!name_table || !ordinal_table))) {
      sink.fail("binary.exports", "the export tables lie outside the file");
    } else {
      const auto dll_name = pe.string_at(get32(f, *dir + 12));
      if (!dll_name || *dll_name != file_name) {
        sink.warn("binary.export_name", "the export directory names the module \"" + dll_name.value_or("?") +
                                            "\", the file is " + file_name);
      } else {
        sink.pass("binary.export_name", "the export directory names " + file_name);
      }
      std::map<uint32_t, std::string> by_ordinal;  // ordinal -> name ("" when exported by ordinal only)
      std::map<uint32_t, uint32_t> rva_of;
      for (uint32_t i = 0; i < functions; ++i) {
        const uint32_t rva = get32(f, *function_table + 4 * i);
        if (rva != 0) {
          by_ordinal[base + i] = "";
          rva_of[base + i] = rva;
        }
      }
      for (uint32_t i = 0; i < names; ++i) {
        const uint16_t index = get16(f, *ordinal_table + 2 * i);
        const auto name = pe.string_at(get32(f, *name_table + 4 * i));
        by_ordinal[base + index] = name.value_or("?");
      }
      std::string listed;
      for (const auto& [ordinal, name] : by_ordinal) {
        listed += (listed.empty() ? "" : ", ") + (name.empty() ? std::string("(no name)") : name) + " @" +
                  std::to_string(ordinal);
      }
      const std::map<uint32_t, std::string> wanted = {{1, "Linkage"}, {2, "ImportTable"}};
      if (by_ordinal != wanted) {
        sink.fail("binary.exports", "exports " + (listed.empty() ? std::string("nothing") : listed) +
                                        "; a gauge module exports exactly Linkage @1 and ImportTable @2");
      } else {
        sink.pass("binary.exports", "exactly Linkage @1 and ImportTable @2");
      }
      std::string functions_found;
      for (const auto& [ordinal, rva] : rva_of) {
        const PeSection* s = pe.section_of(rva);
        const bool forwarded = rva >= export_rva && rva - export_rva < export_size;
        if (forwarded || s == nullptr || s->executable()) {
          functions_found += (functions_found.empty() ? "" : ", ") + by_ordinal[ordinal] + " @" +
                             std::to_string(ordinal) +
                             (forwarded ? " (forwarded)" : s == nullptr ? " (outside every section)" : " in " + s->name);
        }
      }
      if (!functions_found.empty()) {
        sink.fail("binary.data_exports", "exported functions or stray exports: " + functions_found +
                                             "; the host reaches functions only through the records");
      } else {
        sink.pass("binary.data_exports", "every export is data, no function is exported");
      }
    }
  }

  // Imports: system DLLs only.
  {
    const auto [rva, size] = pe.directories[1];
    std::vector<std::string> dlls, foreign;
    bool damaged = false;
    if (size != 0) {
      for (uint32_t d = rva;; d += 20) {
        const auto at = pe.offset(d, 20);
        if (!at || dlls.size() > 256) {
          damaged = true;
          break;
        }
        const uint32_t name = get32(pe.bytes(), *at + 12);
        if (name == 0) break;
        const auto text = pe.string_at(name);
        if (!text) {
          damaged = true;
          break;
        }
        dlls.push_back(*text);
        if (!system_dll(*text)) foreign.push_back(*text);
      }
    }
    std::string listed;
    for (const auto& d : dlls) listed += (listed.empty() ? "" : ", ") + d;
    if (damaged) {
      sink.fail("binary.imports", "the import directory lies outside the file");
    } else if (!foreign.empty()) {
      std::string names;
      for (const auto& d : foreign) names += (names.empty() ? "" : ", ") + d;
      sink.fail("binary.imports", "imports from " + names + ", which not every Windows has");
    } else {
      sink.pass("binary.imports", dlls.empty() ? std::string("no imports") : "only from system DLLs: " + listed);
    }
  }

  // Resources: a version record, bitmaps of type 2 in language 1033 in the standard DIB form.
  const uint32_t res_rva = pe.directories[2].first, res_size = pe.directories[2].second;
  const auto root = res_size != 0 ? pe.offset(res_rva, res_size) : std::nullopt;
  if (!root) {
    sink.fail("binary.resources", "no resource directory: neither bitmaps nor a version record");
    return;
  }
  const auto& f = pe.bytes();
  struct Entry {
    uint32_t name;   // id, or 0x80000000 | string offset
    uint32_t value;  // 0x80000000 | subdirectory, or data entry
  };
  bool damaged = false;
  // Directories may point back at each other; the tree is walked at most this many entries.
  constexpr uint64_t MaxResourceEntries = 1u << 16;
  uint64_t visited = 0;
  bool endless = false;
  auto entries = [&](uint32_t offset) {
    std::vector<Entry> out;
    if (uint64_t{offset} + 16 > res_size) {
      damaged = true;
      return out;
    }
    const uint32_t count = uint32_t{get16(f, *root + offset + 12)} + get16(f, *root + offset + 14);
    if (uint64_t{offset} + 16 + 8ull * count > res_size) {
      damaged = true;
      return out;
    }
    visited += count;
    if (visited > MaxResourceEntries) {
      endless = true;
      return out;
    }
    for (uint32_t i = 0; i < count; ++i) {
      out.push_back({get32(f, *root + offset + 16 + 8 * i), get32(f, *root + offset + 20 + 8 * i)});
    }
    return out;
  };
  // The bytes of a data entry, or nullopt.
  auto data = [&](uint32_t entry) -> std::optional<std::pair<uint64_t, uint32_t>> {
    if ((entry & 0x80000000u) || uint64_t{entry} + 16 > res_size) return std::nullopt;
    const uint32_t rva = get32(f, *root + entry), size = get32(f, *root + entry + 4);
    const auto at = pe.offset(rva, size);
    if (!at) return std::nullopt;
    return std::pair{*at, size};
  };
  int bitmaps = 0;
  bool version = false, bitmap_type = false;
  std::vector<std::string> bitmap_faults;
  for (const Entry& type : entries(0)) {
    if (!(type.value & 0x80000000u)) {
      damaged = true;
      continue;
    }
    const uint32_t type_id = type.name;
    for (const Entry& name : entries(type.value & 0x7FFFFFFFu)) {
      if (!(name.value & 0x80000000u)) {
        damaged = true;
        continue;
      }
      const std::string id_text = (name.name & 0x80000000u) ? std::string("(a named resource)") : hex(name.name, 4);
      for (const Entry& language : entries(name.value & 0x7FFFFFFFu)) {
        const auto bytes = data(language.value);
        if (type_id == 2) {
          bitmap_type = true;
          ++bitmaps;
          if (name.name & 0x80000000u) bitmap_faults.push_back("a bitmap named by text instead of a number");
          if (language.name != 1033) {
            bitmap_faults.push_back("bitmap " + id_text + " in language " + std::to_string(language.name) +
                                    ", not 1033");
          }
          if (!bytes) {
            bitmap_faults.push_back("bitmap " + id_text + ": its data lies outside the file");
          } else if (const std::string fault = dib_fault(f.data() + bytes->first, bytes->second); !fault.empty()) {
            bitmap_faults.push_back("bitmap " + id_text + ": " + fault);
          }
        } else if (type_id == 16 && !version && bytes && bytes->second >= 92) {
          // VS_VERSIONINFO: the fixed file information follows the key, 4-byte aligned, within
          // the record's first bytes.
          for (uint32_t at = 6; at + 52 <= bytes->second && at <= 256; at += 2) {
            if (get32(f, bytes->first + at) == 0xFEEF04BDu) {
              version = true;
              const uint32_t ms = get32(f, bytes->first + at + 8), ls = get32(f, bytes->first + at + 12);
              sink.pass("binary.version", "version record, file version " + std::to_string(ms >> 16) + "." +
                                              std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
                                              std::to_string(ls & 0xFFFF));
              break;
            }
          }
        }
      }
    }
  }
  if (damaged) sink.fail("binary.resources", "the resource directory is damaged (entries outside the resources)");
  if (endless) {
    sink.fail("binary.resources", "the resource directory is damaged (more than " +
                                      std::to_string(MaxResourceEntries) +
                                      " entries: its directories lead back into each other)");
  }
  if (!version) sink.fail("binary.version", "no version record (resource type 16 with its fixed file information)");
  if (!bitmap_type) {
    sink.fail("binary.bitmaps", "no bitmap resources (type 2)");
  } else if (!bitmap_faults.empty()) {
    sink.fail("binary.bitmaps", bitmap_faults.front() +
                                    (bitmap_faults.size() > 1
                                         ? " (and " + std::to_string(bitmap_faults.size() - 1) + " more)"
                                         : std::string()));
  } else {
    sink.pass("binary.bitmaps", std::to_string(bitmaps) +
                                    " bitmaps of type 2, language 1033, 40-byte header, uncompressed, bottom-up, "
                                    "8 or 24 bits");
  }
}

}  // namespace

std::vector<CheckResult> check_module_file(const std::vector<uint8_t>& bytes, const std::string& file_name) {
  Results results;
  check_file(bytes, file_name, results);
  return results.take();
}

}  // namespace gaugehost
