/*
 * Parses a PE32 file from its bytes and answers address queries about it. read_headers runs four
 * steps in order, and each step relies on fields the earlier ones stored in Headers. The first
 * fault stops the run and leaves every field read so far available for reporting. File maps image
 * addresses to file offsets through the section table, Image does the same over a loaded image,
 * and the export and import readers work through either one as an AddressSpace. The relocation and
 * resource walkers work on byte spans already cut from the file, and they test each offset against
 * those spans before reading.
 */
#include "formats/pe_file.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"

namespace gaugehost::pe {

// ---------------------------------------------------------------------------------------------
// Headers

HeaderFault read_file_header(std::span<const uint8_t> file, Headers& out) {
  // The DOS header must be whole before the offset of the PE header is read from it.
  if (file.size() < DosHeaderSize) return HeaderFault::short_for_dos_header;
  if (load16(file.data()) != DosMagic) return HeaderFault::no_mz_signature;
  out.pe_offset = load32(file.data() + DosPeOffsetField);
  // The signature and COFF fields below are read with this as their only test.
  if (out.optional_offset() > file.size()) return HeaderFault::short_for_pe_header;
  if (load32(file.data() + out.pe_offset) != Signature) return HeaderFault::no_pe_signature;
  const uint8_t* coff = file.data() + out.coff_offset();
  out.machine = load16(coff + CoffMachine);
  out.section_count = load16(coff + CoffSectionCount);
  out.optional_size = load16(coff + CoffOptionalSize);
  out.characteristics = load16(coff + CoffCharacteristics);
  return HeaderFault::none;
}

HeaderFault read_optional_header(std::span<const uint8_t> file, Headers& out) {
  // The fixed part must fit in the declared size, and the declared size must fit in the file.
  // read_directories relies on this.
  if (out.optional_size < OptionalHeaderFixedSize) return HeaderFault::optional_header_too_small;
  if (out.optional_offset() + out.optional_size > file.size()) return HeaderFault::short_for_optional_header;
  const uint8_t* optional = file.data() + out.optional_offset();
  out.magic = load16(optional + OptionalMagic);
  // Fields after the magic are read only for PE32, because their layout depends on it.
  if (out.magic != Pe32Magic) return HeaderFault::not_pe32;
  out.entry_rva = load32(optional + OptionalEntryPoint);
  out.image_base = load32(optional + OptionalImageBase);
  out.section_alignment = load32(optional + OptionalSectionAlignment);
  out.file_alignment = load32(optional + OptionalFileAlignment);
  out.image_size = load32(optional + OptionalImageSize);
  out.headers_size = load32(optional + OptionalHeadersSize);
  out.directory_count = load32(optional + OptionalDirectoryCount);
  return HeaderFault::none;
}

HeaderFault read_directories(std::span<const uint8_t> file, Headers& out) {
  // The count is capped, and the entries must lie inside the declared optional header. The sum is
  // computed in 64 bits so a huge count cannot wrap. That header was already tested against the
  // file, so the entries are read directly.
  if (out.directory_count > MaxDirectories ||
      OptionalHeaderFixedSize + uint64_t{DirectoryEntrySize} * out.directory_count > out.optional_size) {
    return HeaderFault::bad_directory_count;
  }
  for (uint32_t i = 0; i < out.directory_count; ++i) {
    const uint8_t* entry = file.data() + out.directory_offset(i);
    out.directories[i] = {load32(entry), load32(entry + 4)};
  }
  return HeaderFault::none;
}

HeaderFault read_section_table(std::span<const uint8_t> file, Headers& out) {
  // No sections, or more than MaxSections, is refused before the table size is computed.
  if (out.section_count == 0 || out.section_count > MaxSections) return HeaderFault::bad_section_count;
  const uint64_t table = out.section_table_offset();
  if (table + uint64_t{SectionHeaderSize} * out.section_count > file.size()) {
    return HeaderFault::short_for_section_table;
  }
  // Cleared so that a Headers reused for another file keeps no old sections.
  out.sections.clear();
  for (uint16_t i = 0; i < out.section_count; ++i) {
    const uint8_t* s = file.data() + table + SectionHeaderSize * i;
    SectionHeader section;
    const auto* name = reinterpret_cast<const char*>(s);
    // The name stops at its first zero byte, and a name that fills all SectionNameSize bytes is
    // kept whole without one.
    section.name = std::string(name, strnlen(name, SectionNameSize));
    section.virtual_size = load32(s + SectionVirtualSize);
    section.rva = load32(s + SectionRva);
    section.raw_size = load32(s + SectionRawSize);
    section.raw_offset = load32(s + SectionRawOffset);
    section.characteristics = load32(s + SectionCharacteristics);
    out.sections.push_back(std::move(section));
  }
  return HeaderFault::none;
}

HeaderFault read_headers(std::span<const uint8_t> file, Headers& out) {
  // The steps run in this order because each one reads fields the one before it stored.
  for (const auto step : {read_file_header, read_optional_header, read_directories, read_section_table}) {
    if (const HeaderFault fault = step(file, out); fault != HeaderFault::none) return fault;
  }
  return HeaderFault::none;
}

// ---------------------------------------------------------------------------------------------
// Addresses inside the image

const uint8_t* AddressSpace::at(uint64_t rva, uint64_t length) const {
  const auto bytes = from(rva);
  return bytes && bytes->size() >= length ? bytes->data() : nullptr;
}

AddressSpace::String AddressSpace::string_at(uint64_t rva, size_t max_length) const {
  const auto bytes = from(rva);
  // An address with no bytes after it counts as outside. Otherwise the zero must come within both
  // the available data and max_length, so with 512 the longest text returned has 511 characters.
  if (!bytes || bytes->empty()) return {StringFault::outside, {}};
  const size_t limit = std::min(bytes->size(), max_length);
  const auto* start = reinterpret_cast<const char*>(bytes->data());
  const auto* end = static_cast<const char*>(std::memchr(start, 0, limit));
  if (end == nullptr) return {StringFault::unterminated, {}};
  return {StringFault::none, std::string(start, end)};
}

const SectionHeader* File::section_of(uint64_t rva) const {
  for (const SectionHeader& s : headers_.sections) {
    // A section covers the larger of its virtual and raw sizes from its address. When sections
    // overlap, the first match in table order wins. The subtraction form avoids overflow.
    const uint32_t span = std::max(s.virtual_size, s.raw_size);
    if (rva >= s.rva && rva - s.rva < span) return &s;
  }
  return nullptr;
}

std::optional<std::span<const uint8_t>> File::from(uint64_t rva) const {
  const SectionHeader* s = section_of(rva);
  if (s == nullptr) return std::nullopt;
  const uint64_t within = rva - s->rva;
  // An address exactly at the end of the raw data gives an empty span. An address in the section's
  // virtual tail past its raw data gives nothing, because no file bytes hold it.
  if (within > s->raw_size) return std::nullopt;
  const uint64_t at = s->raw_offset + within;
  if (at > bytes_.size()) return std::nullopt;
  // The span is clipped both to the section's raw data and to the end of the file.
  const uint64_t length = std::min<uint64_t>(s->raw_size - within, bytes_.size() - at);
  return bytes_.subspan(static_cast<size_t>(at), static_cast<size_t>(length));
}

std::optional<uint64_t> File::file_offset(uint64_t rva, uint64_t length) const {
  const SectionHeader* s = section_of(rva);
  if (s == nullptr) return std::nullopt;
  const uint64_t within = rva - s->rva;
  // The whole range must lie in one section's raw data and in the file. Example: a section at
  // 0x1000 with 0x200 raw bytes at offset 0x400 maps 0x10 bytes at 0x1010 to offset 0x410.
  if (within + length > s->raw_size) return std::nullopt;
  const uint64_t at = s->raw_offset + within;
  if (at + length > bytes_.size()) return std::nullopt;
  return at;
}

const SectionHeader* File::cut_section() const {
  for (const SectionHeader& s : headers_.sections) {
    // Sections with no raw data never count as cut, whatever their offset.
    if (s.raw_size != 0 && uint64_t{s.raw_offset} + s.raw_size > bytes_.size()) return &s;
  }
  return nullptr;
}

std::optional<std::pair<uint32_t, uint32_t>> File::section_data(const std::string& name) const {
  for (const SectionHeader& s : headers_.sections) {
    // Returns the first section with exactly this name, with its offset and size as the table
    // gives them; they are not tested against the file.
    if (s.name == name) return std::pair{s.raw_offset, s.raw_size};
  }
  return std::nullopt;
}

std::optional<std::span<const uint8_t>> Image::from(uint64_t rva) const {
  // An address equal to the image size gives an empty span, and anything beyond it gives nothing.
  if (rva > size_) return std::nullopt;
  return std::span<const uint8_t>(base_ + rva, static_cast<size_t>(size_ - rva));
}

// ---------------------------------------------------------------------------------------------
// Exports and imports

std::optional<ExportDirectoryFields> read_export_directory(const AddressSpace& image, uint32_t rva) {
  // The whole fixed directory must be readable at the address.
  const uint8_t* dir = image.at(rva, ExportDirectorySize);
  if (dir == nullptr) return std::nullopt;
  return ExportDirectoryFields{
      .name_rva = load32(dir + ExportName),
      .ordinal_base = load32(dir + ExportOrdinalBase),
      .function_count = load32(dir + ExportFunctionCount),
      .name_count = load32(dir + ExportNameCount),
      .functions_rva = load32(dir + ExportFunctions),
      .names_rva = load32(dir + ExportNames),
      .ordinals_rva = load32(dir + ExportNameOrdinals),
  };
}

std::optional<ImportDescriptor> read_import_descriptor(const AddressSpace& image, uint64_t rva) {
  // The whole descriptor must be readable at the address.
  const uint8_t* desc = image.at(rva, ImportDescriptorSize);
  if (desc == nullptr) return std::nullopt;
  return ImportDescriptor{
      .lookup_rva = load32(desc + ImportLookupTable),
      .name_rva = load32(desc + ImportDllName),
      .address_rva = load32(desc + ImportAddressTable),
  };
}

// ---------------------------------------------------------------------------------------------
// Base relocations

RelocationWalk walk_relocations(std::span<const uint8_t> directory, uint32_t image_size,
                                const std::function<void(uint32_t target)>& patch) {
  using Fault = RelocationWalk::Fault;
  RelocationWalk walk;
  const uint8_t* const dir = directory.data();
  const auto size = static_cast<uint32_t>(directory.size());
  // Every block that passes the tests is at least header-sized, so each step advances the offset.
  for (uint32_t offset = 0; offset < size; offset += walk.length, ++walk.blocks) {
    // block and offset identify the block being tested, and they still do when the walk returns
    // with a fault.
    walk.block = walk.blocks;
    walk.offset = offset;
    walk.bytes_left = size - offset;
    if (walk.bytes_left < RelocationBlockHeaderSize) {
      walk.fault = Fault::short_block_header;
      return walk;
    }
    walk.page = load32(dir + offset + RelocationBlockPage);
    walk.length = load32(dir + offset + RelocationBlockSize);
    // Faults are tested in this order, so a block that is too small is reported as that even if
    // its size is also odd.
    if (walk.length < RelocationBlockHeaderSize) {
      walk.fault = Fault::block_too_small;
    } else if (walk.length % RelocationEntrySize != 0) {
      walk.fault = Fault::block_odd_size;
    } else if (walk.length > walk.bytes_left) {
      walk.fault = Fault::block_past_directory;
    } else if (walk.page >= image_size) {
      walk.fault = Fault::page_outside_image;
    }
    if (walk.fault != Fault::none) return walk;
    for (uint32_t at = RelocationBlockHeaderSize; at < walk.length; at += RelocationEntrySize) {
      const uint16_t entry = load16(dir + offset + at);
      // The top 4 bits give the type, and the low 12 bits give the offset within the page.
      const uint32_t type = entry >> 12;
      // Padding entries are skipped without being counted and without setting entry.
      if (type == RelocAbsolute) continue;
      // Counts from the block's first entry, padding included.
      walk.entry = (at - RelocationBlockHeaderSize) / RelocationEntrySize;
      walk.type = type;
      walk.target = uint64_t{walk.page} + (entry & 0xFFFu);
      if (type != RelocHighLow) {
        walk.fault = Fault::unsupported_type;
      } else if (walk.target + 4 > image_size) {
        walk.fault = Fault::target_outside_image;
      }
      if (walk.fault != Fault::none) return walk;
      ++walk.addresses;
      // The callback receives each valid address as it is found, so addresses before a later fault
      // have already been passed on.
      if (patch) patch(static_cast<uint32_t>(walk.target));
    }
  }
  return walk;
}

// ---------------------------------------------------------------------------------------------
// Resources

Resources::Fault Resources::entries(uint32_t offset, std::vector<Entry>& out) const {
  // out is emptied first, so every fault returns with no entries.
  out.clear();
  if (uint64_t{offset} + ResourceDirectoryHeaderSize > bytes_.size()) return Fault::header_outside;
  const uint8_t* dir = bytes_.data() + offset;
  // Named and numbered entries are counted together. The sum is taken in 32 bits, so two full
  // 16-bit counts cannot wrap.
  const uint32_t count = uint32_t{load16(dir + ResourceNamedCount)} + load16(dir + ResourceIdCount);
  if (uint64_t{offset} + ResourceDirectoryHeaderSize + uint64_t{ResourceEntrySize} * count > bytes_.size()) {
    return Fault::entries_outside;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = dir + ResourceDirectoryHeaderSize + ResourceEntrySize * i;
    out.push_back({load32(entry), load32(entry + 4)});
  }
  return Fault::none;
}

std::optional<Resources::Data> Resources::data_entry(uint32_t offset) const {
  // Reads the data's address and size; their range is not tested here.
  if (uint64_t{offset} + ResourceDataEntrySize > bytes_.size()) return std::nullopt;
  return Data{load32(bytes_.data() + offset), load32(bytes_.data() + offset + 4)};
}

ResourceWalk walk_resources(
    const Resources& resources,
    const std::function<void(uint32_t type, const Resources::Entry& name, const Resources::Entry& language)>& visit) {
  ResourceWalk walk;
  uint64_t visited = 0;
  // Every directory read goes through this lambda. A directory that does not fit marks the walk
  // damaged and yields nothing.
  const auto entries = [&](uint32_t offset) {
    std::vector<Resources::Entry> out;
    if (resources.entries(offset, out) != Resources::Fault::none) {
      walk.damaged = true;
      return out;
    }
    visited += out.size();
    // visited only grows, so once the total passes MaxResourceEntries every later non-empty
    // directory is dropped as well. This ends walks whose directories point back into each other.
    if (visited > MaxResourceEntries) {
      walk.endless = true;
      out.clear();
    }
    return out;
  };
  for (const Resources::Entry& type : entries(0)) {
    // A leaf at the type level, as at the name level below, is skipped and marks the walk damaged.
    if (!type.subdirectory()) {
      walk.damaged = true;
      continue;
    }
    for (const Resources::Entry& name : entries(type.offset())) {
      if (!name.subdirectory()) {
        walk.damaged = true;
        continue;
      }
      // visit is called once for each language entry, whether or not that entry is a subdirectory.
      for (const Resources::Entry& language : entries(name.offset())) visit(type.name, name, language);
    }
  }
  return walk;
}

}  // namespace gaugehost::pe
