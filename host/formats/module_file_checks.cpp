/*
 * Checks a module file's bytes the way the simulator's loader reads them, and reports one pass,
 * warn or fail result for each named check. check_format parses the headers into a pe::File first.
 * Only when that succeeds do the DLL, relocation, export, import and resource checks run, in that
 * fixed order. Each of them reads the same File and appends to one Results sink. Image addresses
 * are mapped to file offsets through the section table and tested before any raw read, so a
 * damaged file shows up as a failed result.
 */
#include "formats/module_file_checks.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "common/format.h"
#include "common/little_endian.h"
#include "formats/bitmap.h"
#include "formats/pe_file.h"

namespace gaugehost {
namespace {

// Keeps results in the order the checks report them. take moves the collected vector out, so it is
// called once, after the last check.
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

// Names in the file are read up to this many characters.
constexpr size_t MaxNameLength = 512;
// Import descriptors read before the table counts as damaged.
constexpr size_t MaxImportedDlls = 256;

// The version record: its fixed file information (52 bytes, signature first) follows the key,
// 4-byte aligned, within the record's first bytes.
constexpr uint32_t VersionRecordMinimumSize = 92;
// Marks the start of the fixed file information. The scan below searches for this value instead of
// parsing the record's key.
constexpr uint32_t FixedFileInfoSignature = 0xFEEF04BDu;
constexpr uint32_t FixedFileInfoSize = 52;
// The scan tries every even offset from 6 up to 256 inclusive, and each offset needs all 52 bytes
// of the fixed information inside the record.
constexpr uint32_t FixedFileInfoFirstAt = 6;
constexpr uint32_t FixedFileInfoLastAt = 256;
// Offsets within the fixed file information of the two 32-bit halves of the file version, the more
// significant half first.
constexpr uint32_t FixedFileVersionHigh = 8;
constexpr uint32_t FixedFileVersionLow = 12;

// The DLLs every Windows installation carries.
bool system_dll(std::string name) {
  // The name is taken by value and lowercased, so the lookup ignores case: KERNEL32.DLL matches
  // kernel32.dll.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::set<std::string> dlls = {
      "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll",
      "shell32.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "winmm.dll",
      "version.dll", "shlwapi.dll", "ws2_32.dll", "wsock32.dll", "rpcrt4.dll", "imm32.dll",
      "winspool.drv", "msimg32.dll", "gdiplus.dll"};
  return dlls.count(name) != 0;
}

// Gives nothing when the address maps to no file bytes, or when no terminating zero comes within
// MaxNameLength bytes. A name of 512 or more characters is therefore refused.
std::optional<std::string> name_at(const pe::File& file, uint32_t rva) {
  auto name = file.string_at(rva, MaxNameLength);
  if (name.fault != pe::AddressSpace::StringFault::none) return std::nullopt;
  return std::move(name.text);
}

// These are raw little-endian reads with no bounds test of their own. Every caller passes an
// offset inside a range that file_offset or a size test has already checked.
uint16_t word16(const pe::File& file, uint64_t at) { return load16(file.bytes().data() + at); }
uint32_t word32(const pe::File& file, uint64_t at) { return load32(file.bytes().data() + at); }

// Reports the first header fault using the fields read_headers had filled before it stopped; none
// gives an empty string.
std::string header_fault_text(pe::HeaderFault fault, const pe::Headers& h) {
  using pe::HeaderFault;
  switch (fault) {
    case HeaderFault::none: break;
    case HeaderFault::short_for_dos_header:
    // A file too short for the DOS header gets the same text as one that lacks the MZ signature.
    case HeaderFault::no_mz_signature: return "no MZ signature (not a Windows module)";
    case HeaderFault::short_for_pe_header: return "the file ends before its PE header";
    case HeaderFault::no_pe_signature: return "no PE signature at offset " + hex(h.pe_offset);
    case HeaderFault::optional_header_too_small:
    case HeaderFault::short_for_optional_header: return "optional header missing or cut short";
    case HeaderFault::not_pe32: return "optional header magic " + hex(h.magic, 3) + " is not PE32 (0x10B)";
    case HeaderFault::bad_directory_count: return "bad data directory count " + std::to_string(h.directory_count);
    case HeaderFault::bad_section_count: return "bad section count " + std::to_string(h.section_count);
    case HeaderFault::short_for_section_table: return "the file ends inside its section table";
  }
  return {};
}

// A bitmap resource in the simulator's own form; returns the fault or an empty string.
std::string dib_fault(const uint8_t* data, uint64_t size) {
  DibLayout dib;
  // Uses module_resource mode, so top-down rows are a fault here even though the decoder accepts
  // them. Each message quotes the field as read_dib_layout left it.
  switch (read_dib_layout(data, size, DibUse::module_resource, dib)) {
    case DibFault::none: break;
    case DibFault::short_for_header:
      return "data of " + std::to_string(size) + " bytes, too short for the 40-byte header";
    case DibFault::header_size: return "information header of " + std::to_string(dib.header_size) + " bytes, not 40";
    case DibFault::planes: return std::to_string(dib.planes) + " planes, not 1";
    case DibFault::compression: return "compression " + std::to_string(dib.compression) + ", not none";
    case DibFault::bits: return std::to_string(dib.bits) + " bits per pixel, not 8 or 24";
    case DibFault::width: return "width " + std::to_string(dib.width);
    case DibFault::height: return "height " + std::to_string(dib.height);
    case DibFault::top_down: return "rows stored top-down (negative height), not bottom-up";
    case DibFault::palette: return "palette of " + std::to_string(dib.colours_used) + " colours";
    case DibFault::short_for_pixels:
      return std::to_string(dib.width) + " x " + std::to_string(dib.height) + " at " + std::to_string(dib.bits) +
             " bits needs " + std::to_string(dib.needed) + " bytes, the resource has " + std::to_string(size);
  }
  return {};
}

// The headers: PE32 for i386, no section cut short. The file, when the other checks can go on.
std::optional<pe::File> check_format(std::span<const uint8_t> bytes, Results& sink) {
  pe::Headers headers;
  if (const pe::HeaderFault fault = pe::read_headers(bytes, headers); fault != pe::HeaderFault::none) {
    sink.fail("binary.format", header_fault_text(fault, headers));
    return std::nullopt;
  }
  // Only the machine field is tested here; read_headers has already required the PE32 magic.
  if (headers.machine != pe::MachineI386) {
    sink.fail("binary.format", "machine type " + hex(headers.machine, 4) + " is not i386 (0x014C)");
    return std::nullopt;
  }
  // The format check passes before truncation is tested, so a cut-short file reports both a pass
  // for binary.format and a fail for binary.truncated.
  sink.pass("binary.format", "PE32 for i386, " + std::to_string(headers.sections.size()) + " sections, image of " +
                                 std::to_string(headers.image_size) + " bytes");
  pe::File file(bytes, std::move(headers));
  // Returning nothing here skips every later check in check_module_file.
  if (const pe::SectionHeader* s = file.cut_section()) {
    sink.fail("binary.truncated", "the file is cut short: section " + s->name + " needs bytes up to " +
                                      std::to_string(uint64_t{s->raw_offset} + s->raw_size) + ", the file has " +
                                      std::to_string(bytes.size()));
    return std::nullopt;
  }
  return file;
}

void check_dll(const pe::Headers& headers, Results& sink) {
  // The DLL flag is tested before the executable flag, so a file with neither flag is reported
  // only as a program.
  if (!(headers.characteristics & pe::FileDll)) {
    sink.fail("binary.dll", "a program, not a DLL (characteristics " + hex(headers.characteristics, 4) + ")");
  } else if (!(headers.characteristics & pe::FileExecutable)) {
    sink.fail("binary.dll", "not marked executable (characteristics " + hex(headers.characteristics, 4) + ")");
  } else {
    sink.pass("binary.dll", "a DLL");
  }
}

// Base relocations: where the preferred base is taken, the loader applies every block, so each
// must be whole, lie in the directory and patch 32-bit addresses inside the image only.
void check_relocations(const pe::File& file, Results& sink) {
  const pe::Headers& headers = file.headers();
  const auto [rva, size] = headers.directories[pe::RelocationDirectory];
  // Either the stripped flag or an empty directory is enough for the warning, and neither one
  // counts as a failure.
  if ((headers.characteristics & pe::FileRelocsStripped) || size == 0) {
    sink.warn("binary.relocatable", "no base relocations: the module loads only at its preferred base " +
                                        hex(headers.image_base, 8));
    return;
  }
  // The whole directory must map into one section's raw data within the file before it is walked.
  const auto dir = file.file_offset(rva, size);
  if (!dir) {
    sink.fail("binary.relocatable", "the relocation directory (" + std::to_string(size) + " bytes at " + hex(rva) +
                                        ") lies outside the file");
    return;
  }
  // No patch callback is given, so the walk only validates. It stops at the first fault and leaves
  // the failing block's and entry's fields set for the messages below.
  const pe::RelocationWalk walk = pe::walk_relocations(file.bytes().subspan(*dir, size), headers.image_size);
  using Fault = pe::RelocationWalk::Fault;
  // These strings are built before the switch from whatever the walk recorded, and only the fault
  // cases use them.
  const std::string where = "relocation block " + std::to_string(walk.block) + " at +" + hex(walk.offset);
  const std::string block = where + " (page " + hex(walk.page) + "): ";
  const std::string entry = block + "entry " + std::to_string(walk.entry);
  switch (walk.fault) {
    case Fault::none:
      sink.pass("binary.relocatable", "base relocations: " + std::to_string(walk.blocks) + " blocks, " +
                                          std::to_string(walk.addresses) + " addresses, each inside the image");
      return;
    case Fault::short_block_header:
      sink.fail("binary.relocatable", where + ": " + std::to_string(walk.bytes_left) +
                                          " bytes left in the directory, too few for a block header");
      return;
    case Fault::block_too_small:
      sink.fail("binary.relocatable", block + "size " + std::to_string(walk.length) + ", less than its 8-byte header");
      return;
    case Fault::block_odd_size:
      sink.fail("binary.relocatable",
                block + "odd size " + std::to_string(walk.length) + ", not a whole number of 2-byte entries");
      return;
    case Fault::block_past_directory:
      sink.fail("binary.relocatable", block + "size " + std::to_string(walk.length) + " runs past the end of the " +
                                          std::to_string(size) + "-byte relocation directory");
      return;
    case Fault::page_outside_image:
      sink.fail("binary.relocatable",
                block + "the page lies outside the image of " + std::to_string(headers.image_size) + " bytes");
      return;
    case Fault::unsupported_type:
      sink.fail("binary.relocatable", entry + " has type " + std::to_string(walk.type) +
                                          "; a 32-bit module uses only type 0 (padding) and type 3 (a 32-bit address)");
      return;
    case Fault::target_outside_image:
      sink.fail("binary.relocatable", entry + " patches " + hex(walk.target) + ", past the end of the image of " +
                                          std::to_string(headers.image_size) + " bytes");
      return;
  }
}

// Exports: exactly Linkage @1 and ImportTable @2, both data.
void check_exports(const pe::File& file, const std::string& file_name, Results& sink) {
  const auto [export_rva, export_size] = file.headers().directories[pe::ExportDirectory];
  // A directory size smaller than the fixed export directory counts as no export directory, the
  // same as one that does not map into the file.
  const auto dir = export_size >= pe::ExportDirectorySize ? pe::read_export_directory(file, export_rva) : std::nullopt;
  if (!dir) {
    sink.fail("binary.exports", "no export directory: Linkage and ImportTable are not exported");
    return;
  }
  const uint32_t functions = dir->function_count, names = dir->name_count;
  // Counts above MaxExportCount are refused before the table sizes are computed. The 4ull and 2ull
  // factors keep the byte counts in 64 bits.
  const auto function_table =
      functions <= pe::MaxExportCount ? file.file_offset(dir->functions_rva, 4ull * functions) : std::nullopt;
  const auto name_table = names <= pe::MaxExportCount ? file.file_offset(dir->names_rva, 4ull * names) : std::nullopt;
  const auto ordinal_table =
      names <= pe::MaxExportCount ? file.file_offset(dir->ordinals_rva, 2ull * names) : std::nullopt;
  // With no names, only the function table is needed, and the name and ordinal tables are never
  // read.
  if (!function_table || (names != 0 && (!name_table || !ordinal_table))) {
    sink.fail("binary.exports", "the export tables lie outside the file");
    return;
  }
  const auto dll_name = name_at(file, dir->name_rva);
  // A missing, unreadable or different name only warns. The comparison is exact, case included.
  if (!dll_name || *dll_name != file_name) {
    sink.warn("binary.export_name", "the export directory names the module \"" + dll_name.value_or("?") +
                                        "\", the file is " + file_name);
  } else {
    sink.pass("binary.export_name", "the export directory names " + file_name);
  }
  std::map<uint32_t, std::string> by_ordinal;  // ordinal -> name ("" when exported by ordinal only)
  std::map<uint32_t, uint32_t> rva_of;
  // Each nonzero function slot becomes ordinal ordinal_base plus its index, with no name yet. Zero
  // slots are unused and skipped.
  for (uint32_t i = 0; i < functions; ++i) {
    const uint32_t rva = word32(file, *function_table + 4 * i);
    if (rva != 0) {
      by_ordinal[dir->ordinal_base + i] = "";
      rva_of[dir->ordinal_base + i] = rva;
    }
  }
  // Each name goes to ordinal_base plus its ordinal-table index, even when that slot was zero or
  // past the function count, so a stray name makes the map differ from the wanted one. Example:
  // base 1 with Linkage at index 0 and ImportTable at index 1 gives {1: Linkage, 2: ImportTable}.
  for (uint32_t i = 0; i < names; ++i) {
    const uint16_t index = word16(file, *ordinal_table + 2 * i);
    const auto name = name_at(file, word32(file, *name_table + 4 * i));
    by_ordinal[dir->ordinal_base + index] = name.value_or("?");
  }
  std::string listed;
  for (const auto& [ordinal, name] : by_ordinal) {
    listed += (listed.empty() ? "" : ", ") + (name.empty() ? std::string("(no name)") : name) + " @" +
              std::to_string(ordinal);
  }
  const std::map<uint32_t, std::string> wanted = {{1, "Linkage"}, {2, "ImportTable"}};
  // Map equality requires exactly these two ordinals with exactly these names. Any extra, missing
  // or unnamed export fails.
  if (by_ordinal != wanted) {
    sink.fail("binary.exports", "exports " + (listed.empty() ? std::string("nothing") : listed) +
                                    "; a gauge module exports exactly Linkage @1 and ImportTable @2");
  } else {
    sink.pass("binary.exports", "exactly Linkage @1 and ImportTable @2");
  }
  std::string functions_found;
  for (const auto& [ordinal, rva] : rva_of) {
    const pe::SectionHeader* s = file.section_of(rva);
    // An address inside the export directory's own range is a forwarder, not code or data in the
    // module. The subtraction cannot wrap because the bound test comes first.
    const bool forwarded = rva >= export_rva && rva - export_rva < export_size;
    // Anything forwarded, outside every section or in an executable section is listed, so a
    // passing export must lie in a non-executable section.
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

// Imports: system DLLs only.
void check_imports(const pe::File& file, Results& sink) {
  const auto [rva, size] = file.headers().directories[pe::ImportDirectory];
  std::vector<std::string> dlls, foreign;
  bool damaged = false;
  // An empty import directory means no imports, and that passes.
  if (size != 0) {
    // Descriptors are read one after another from the directory's address until one with a zero
    // name address ends the table. The directory size is only tested for zero.
    for (uint32_t d = rva;; d += pe::ImportDescriptorSize) {
      const auto descriptor = pe::read_import_descriptor(file, d);
      // Once 257 names have been collected, the next descriptor marks the table damaged, so at
      // most 256 imported DLLs can pass.
      if (!descriptor || dlls.size() > MaxImportedDlls) {
        damaged = true;
        break;
      }
      // The lookup and address tables of each descriptor are not examined here.
      if (descriptor->name_rva == 0) break;
      const auto text = name_at(file, descriptor->name_rva);
      // A name that cannot be read is reported under the same damaged-directory message.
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
  // Damage takes precedence over foreign names. A fail lists only the foreign DLLs, while a pass
  // lists every DLL.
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
void check_resources(const pe::File& file, Results& sink) {
  const auto [res_rva, res_size] = file.headers().directories[pe::ResourceDirectory];
  // The whole resource directory must map into the file. The walk then reads only inside that
  // subspan, with offsets relative to its start.
  const auto root = res_size != 0 ? file.file_offset(res_rva, res_size) : std::nullopt;
  if (!root) {
    sink.fail("binary.resources", "no resource directory: neither bitmaps nor a version record");
    return;
  }
  const pe::Resources resources(file.bytes().subspan(*root, res_size));
  // The bytes of a data entry in the file: offset and size.
  const auto data = [&](const pe::Resources::Entry& entry) -> std::optional<std::pair<uint64_t, uint32_t>> {
    // Gives nothing for a language entry that is itself a subdirectory, a data entry beyond the
    // resource bytes, or data that does not map into the file.
    const auto found = entry.subdirectory() ? std::nullopt : resources.data_entry(entry.value);
    if (!found) return std::nullopt;
    const auto at = file.file_offset(found->rva, found->size);
    if (!at) return std::nullopt;
    return std::pair{*at, found->size};
  };
  // Each language entry of type 2 counts as one bitmap, so one bitmap id present in two languages
  // counts twice.
  int bitmaps = 0;
  bool version = false, bitmap_type = false;
  std::vector<std::string> bitmap_faults;
  const pe::ResourceWalk walk = pe::walk_resources(resources, [&](uint32_t type, const pe::Resources::Entry& name,
                                                                  const pe::Resources::Entry& language) {
    const auto bytes = data(language);
    if (type == pe::ResourceTypeBitmap) {
      const std::string id_text = name.named() ? std::string("(a named resource)") : hex(name.name, 4);
      // Set even when this entry has faults, so a bitmap type that exists but is broken reports
      // its faults rather than "no bitmaps".
      bitmap_type = true;
      ++bitmaps;
      if (name.named()) bitmap_faults.push_back("a bitmap named by text instead of a number");
      if (language.name != pe::LanguageEnglishUs) {
        bitmap_faults.push_back("bitmap " + id_text + " in language " + std::to_string(language.name) + ", not 1033");
      }
      // The DIB is tested only when its bytes map into the file, and then against the resource's
      // own size.
      if (!bytes) {
        bitmap_faults.push_back("bitmap " + id_text + ": its data lies outside the file");
      } else if (const std::string fault = dib_fault(file.bytes().data() + bytes->first, bytes->second);
                 !fault.empty()) {
        bitmap_faults.push_back("bitmap " + id_text + ": " + fault);
      }
    } else if (type == pe::ResourceTypeVersion && !version && bytes && bytes->second >= VersionRecordMinimumSize) {
      // With a 92-byte record, the last offset tried is 40, because 40 + 52 = 92.
      for (uint32_t at = FixedFileInfoFirstAt; at + FixedFileInfoSize <= bytes->second && at <= FixedFileInfoLastAt;
           at += 2) {
        if (word32(file, bytes->first + at) == FixedFileInfoSignature) {
          version = true;
          const uint32_t ms = word32(file, bytes->first + at + FixedFileVersionHigh);
          const uint32_t ls = word32(file, bytes->first + at + FixedFileVersionLow);
          // Each 32-bit half prints as its high and then its low 16 bits: 0x00010002 followed by
          // 0x00030004 gives 1.2.3.4.
          sink.pass("binary.version", "version record, file version " + std::to_string(ms >> 16) + "." +
                                          std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
                                          std::to_string(ls & 0xFFFF));
          break;
        }
      }
    }
  });
  // Damage and an endless walk are reported separately and can both appear. Entries visited before
  // the walk stopped still count toward the checks below.
  if (walk.damaged) sink.fail("binary.resources", "the resource directory is damaged (entries outside the resources)");
  if (walk.endless) {
    sink.fail("binary.resources", "the resource directory is damaged (more than " +
                                      std::to_string(pe::MaxResourceEntries) +
                                      " entries: its directories lead back into each other)");
  }
  if (!version) sink.fail("binary.version", "no version record (resource type 16 with its fixed file information)");
  if (!bitmap_type) {
    sink.fail("binary.bitmaps", "no bitmap resources (type 2)");
  } else if (!bitmap_faults.empty()) {
    // Only the first fault is quoted, followed by how many more there are.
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

// check_format gates everything. Without a readable i386 PE32 file that is whole, only what
// check_format reported is returned.
std::vector<CheckResult> check_module_file(std::span<const uint8_t> bytes, const std::string& file_name) {
  Results results;
  if (const auto file = check_format(bytes, results)) {
    check_dll(file->headers(), results);
    check_relocations(*file, results);
    check_exports(*file, file_name, results);
    check_imports(*file, results);
    check_resources(*file, results);
  }
  return results.take();
}

}  // namespace gaugehost
