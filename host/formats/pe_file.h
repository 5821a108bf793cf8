// The file format of 32-bit Windows modules (PE32), read from untrusted bytes: the headers, the
// section table, the data directories, addresses inside the image (RVAs) in the file or in a
// mapped image, and the export, import, base-relocation and resource structures.
//
// This is the one place that knows the layout. Its readers test every offset before they read
// and report what they find wrong as a fault value; what a fault means, and how it is worded, is
// the caller's business (the Linux loader refuses the module, the file checks give a verdict).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace gaugehost::pe {

// ---------------------------------------------------------------------------------------------
// Layout: field offsets in bytes from the start of their structure

// DOS header
inline constexpr uint16_t DosMagic = 0x5A4D;  // "MZ"
inline constexpr size_t DosHeaderSize = 64;
inline constexpr size_t DosPeOffsetField = 0x3C;  // where the "PE\0\0" signature lies

// Signature and COFF file header
inline constexpr uint32_t Signature = 0x00004550;  // "PE\0\0"
inline constexpr size_t SignatureSize = 4;
inline constexpr size_t CoffHeaderSize = 20;
inline constexpr size_t CoffMachine = 0;
inline constexpr size_t CoffSectionCount = 2;
inline constexpr size_t CoffOptionalSize = 16;
inline constexpr size_t CoffCharacteristics = 18;
inline constexpr uint16_t MachineI386 = 0x014C;
inline constexpr uint16_t FileRelocsStripped = 0x0001;
inline constexpr uint16_t FileExecutable = 0x0002;
inline constexpr uint16_t FileDll = 0x2000;

// PE32 optional header
inline constexpr uint16_t Pe32Magic = 0x10B;
inline constexpr size_t OptionalMagic = 0;
inline constexpr size_t OptionalEntryPoint = 16;
inline constexpr size_t OptionalBaseOfCode = 20;
inline constexpr size_t OptionalImageBase = 28;
inline constexpr size_t OptionalSectionAlignment = 32;
inline constexpr size_t OptionalFileAlignment = 36;
inline constexpr size_t OptionalImageSize = 56;
inline constexpr size_t OptionalHeadersSize = 60;
inline constexpr size_t OptionalDirectoryCount = 92;
inline constexpr size_t OptionalDirectories = 96;
inline constexpr size_t OptionalHeaderFixedSize = 96;  // up to the data directories
inline constexpr size_t DirectoryEntrySize = 8;        // rva, size
inline constexpr uint32_t MaxDirectories = 16;

enum DirectoryIndex : uint32_t {
  ExportDirectory = 0,
  ImportDirectory = 1,
  ResourceDirectory = 2,
  RelocationDirectory = 5,
  TlsDirectory = 9,
};

// Section table
inline constexpr size_t SectionHeaderSize = 40;
inline constexpr size_t SectionNameSize = 8;
inline constexpr size_t SectionVirtualSize = 8;
inline constexpr size_t SectionRva = 12;
inline constexpr size_t SectionRawSize = 16;
inline constexpr size_t SectionRawOffset = 20;
inline constexpr size_t SectionCharacteristics = 36;
inline constexpr uint32_t MaxSections = 96;
inline constexpr uint32_t SectionCode = 0x00000020;
inline constexpr uint32_t SectionExecute = 0x20000000;
inline constexpr uint32_t SectionRead = 0x40000000;
inline constexpr uint32_t SectionWrite = 0x80000000;

// Export directory
inline constexpr size_t ExportDirectorySize = 40;
inline constexpr size_t ExportName = 12;
inline constexpr size_t ExportOrdinalBase = 16;
inline constexpr size_t ExportFunctionCount = 20;
inline constexpr size_t ExportNameCount = 24;
inline constexpr size_t ExportFunctions = 28;
inline constexpr size_t ExportNames = 32;
inline constexpr size_t ExportNameOrdinals = 36;
inline constexpr uint32_t MaxExportCount = 0x10000;  // ordinals are 16-bit

// Import descriptors, one per DLL, ended by an empty one; their lookup and address tables hold
// one 32-bit entry per function, ended by 0.
inline constexpr size_t ImportDescriptorSize = 20;
inline constexpr size_t ImportLookupTable = 0;
inline constexpr size_t ImportDllName = 12;
inline constexpr size_t ImportAddressTable = 16;
inline constexpr uint32_t ImportByOrdinal = 0x80000000;
inline constexpr uint32_t ImportHintSize = 2;  // before the function's name

// Base relocations: blocks of a page RVA, the block's size and 16-bit entries (type << 12 |
// offset in the page).
inline constexpr uint32_t RelocationBlockHeaderSize = 8;
inline constexpr size_t RelocationBlockPage = 0;
inline constexpr size_t RelocationBlockSize = 4;
inline constexpr uint32_t RelocationEntrySize = 2;
inline constexpr uint32_t RelocAbsolute = 0;  // padding
inline constexpr uint32_t RelocHighLow = 3;   // a 32-bit address

// Resources: a tree of directories (type, name, language), each a 16-byte header and 8-byte
// entries; leaves are 16-byte data entries. Offsets are from the start of the resource directory.
inline constexpr size_t ResourceDirectoryHeaderSize = 16;
inline constexpr size_t ResourceNamedCount = 12;
inline constexpr size_t ResourceIdCount = 14;
inline constexpr size_t ResourceEntrySize = 8;
inline constexpr size_t ResourceDataEntrySize = 16;
inline constexpr uint32_t ResourceNamedEntry = 0x80000000;   // in an entry's name: a text name
inline constexpr uint32_t ResourceSubdirectory = 0x80000000;  // in an entry's value
inline constexpr uint32_t ResourceTypeBitmap = 2;
inline constexpr uint32_t ResourceTypeVersion = 16;
inline constexpr uint32_t LanguageEnglishUs = 1033;
// Directories may point back at each other; a walk of the whole tree stops after this many entries.
inline constexpr uint64_t MaxResourceEntries = 1u << 16;

// TLS directory
inline constexpr size_t TlsDirectorySize = 24;
inline constexpr size_t TlsDataStart = 0;
inline constexpr size_t TlsDataEnd = 4;
inline constexpr size_t TlsIndex = 8;
inline constexpr size_t TlsCallbacks = 12;
inline constexpr size_t TlsZeroFill = 16;

// ---------------------------------------------------------------------------------------------
// Headers

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct SectionHeader {
  std::string name;
  uint32_t virtual_size = 0, rva = 0, raw_size = 0, raw_offset = 0, characteristics = 0;
  bool executable() const { return (characteristics & (SectionExecute | SectionCode)) != 0; }
};

struct Headers {
  // Where the parts lie in the file.
  uint32_t pe_offset = 0;  // the signature
  uint64_t coff_offset() const { return uint64_t{pe_offset} + SignatureSize; }
  uint64_t optional_offset() const { return coff_offset() + CoffHeaderSize; }
  uint64_t section_table_offset() const { return optional_offset() + optional_size; }
  uint64_t directory_offset(uint32_t index) const {
    return optional_offset() + OptionalDirectories + DirectoryEntrySize * index;
  }

  // COFF header
  uint16_t machine = 0, section_count = 0, optional_size = 0, characteristics = 0;
  // Optional header
  uint16_t magic = 0;
  uint32_t entry_rva = 0, image_base = 0, section_alignment = 0, file_alignment = 0, image_size = 0,
           headers_size = 0, directory_count = 0;
  std::array<DataDirectory, MaxDirectories> directories{};  // those past directory_count stay empty
  std::vector<SectionHeader> sections;
};

// What is wrong with the headers, in the order the readers test it.
enum class HeaderFault {
  none,
  short_for_dos_header,      // fewer than 64 bytes
  no_mz_signature,
  short_for_pe_header,       // the signature and COFF header run past the end
  no_pe_signature,
  optional_header_too_small,  // smaller than the PE32 fixed part
  short_for_optional_header,
  not_pe32,
  bad_directory_count,       // more than 16, or more than the optional header holds
  bad_section_count,         // none, or more than 96
  short_for_section_table,
};

// The headers are read in steps, each needing the ones before, so that a reader can apply its
// own rules between them: the DOS header, signature and COFF header; the optional header's
// fixed part; the data directories; the section table.
HeaderFault read_file_header(std::span<const uint8_t> file, Headers& out);
HeaderFault read_optional_header(std::span<const uint8_t> file, Headers& out);
HeaderFault read_directories(std::span<const uint8_t> file, Headers& out);
HeaderFault read_section_table(std::span<const uint8_t> file, Headers& out);
// All four steps.
HeaderFault read_headers(std::span<const uint8_t> file, Headers& out);

// ---------------------------------------------------------------------------------------------
// Addresses inside the image

// Where the bytes at an RVA are: in the file, through the section table, or in a mapped image.
class AddressSpace {
 public:
  // The bytes from rva to the end of what holds it contiguously (the section's data in the
  // file, the image); nullopt when nothing holds rva. An empty span is an rva at the very end.
  virtual std::optional<std::span<const uint8_t>> from(uint64_t rva) const = 0;

  // [rva, rva + length) when all of it is there.
  const uint8_t* at(uint64_t rva, uint64_t length) const;
  bool holds(uint64_t rva, uint64_t length) const { return at(rva, length) != nullptr; }

  enum class StringFault { none, outside, unterminated };
  struct String {
    StringFault fault = StringFault::none;
    std::string text;
  };
  // The NUL-terminated string at rva, of at most max_length characters.
  String string_at(uint64_t rva, size_t max_length = SIZE_MAX) const;

 protected:
  ~AddressSpace() = default;
};

// A module file: its headers and its image as the file holds it.
class File final : public AddressSpace {
 public:
  File(std::span<const uint8_t> bytes, Headers headers) : bytes_(bytes), headers_(std::move(headers)) {}

  std::optional<std::span<const uint8_t>> from(uint64_t rva) const override;
  // The section whose image holds rva (its larger size counts, raw or virtual).
  const SectionHeader* section_of(uint64_t rva) const;
  // File offset of [rva, rva + length), when the file holds all of it.
  std::optional<uint64_t> file_offset(uint64_t rva, uint64_t length) const;
  // The first section whose data runs past the end of the file.
  const SectionHeader* cut_section() const;
  // A named section's data: file offset and size; nullopt when there is no such section.
  std::optional<std::pair<uint32_t, uint32_t>> section_data(const std::string& name) const;

  const Headers& headers() const { return headers_; }
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const uint8_t> bytes_;
  Headers headers_;
};

// A mapped image: an RVA is an offset from its base.
class Image final : public AddressSpace {
 public:
  Image(const uint8_t* base, uint32_t size) : base_(base), size_(size) {}
  std::optional<std::span<const uint8_t>> from(uint64_t rva) const override;

 private:
  const uint8_t* base_;
  uint32_t size_;
};

// ---------------------------------------------------------------------------------------------
// Exports and imports

struct ExportDirectoryFields {
  uint32_t name_rva = 0, ordinal_base = 0, function_count = 0, name_count = 0;
  uint32_t functions_rva = 0, names_rva = 0, ordinals_rva = 0;
};
// The export directory's fields, when its 40 bytes are there.
std::optional<ExportDirectoryFields> read_export_directory(const AddressSpace& image, uint32_t rva);

struct ImportDescriptor {
  uint32_t lookup_rva = 0, name_rva = 0, address_rva = 0;
};
// The import descriptor at rva, when its 20 bytes are there.
std::optional<ImportDescriptor> read_import_descriptor(const AddressSpace& image, uint64_t rva);

// ---------------------------------------------------------------------------------------------
// Base relocations

struct RelocationWalk {
  enum class Fault {
    none,
    short_block_header,    // fewer than 8 bytes left in the directory
    block_too_small,       // less than its header
    block_odd_size,        // not a whole number of entries
    block_past_directory,  // runs past the directory's end
    page_outside_image,
    unsupported_type,      // neither padding nor a 32-bit address
    target_outside_image,  // the 4 patched bytes run past the image
  };
  Fault fault = Fault::none;
  // Where: the block (its number and offset in the directory) and, for entry faults, the entry.
  uint32_t block = 0, offset = 0, bytes_left = 0, page = 0, length = 0, entry = 0, type = 0;
  uint64_t target = 0;
  // What was walked: whole good blocks and their 32-bit addresses.
  uint32_t blocks = 0;
  uint64_t addresses = 0;
};
// Walks every block of the relocation directory up to the first fault, handing each 32-bit
// address's RVA to `patch` (when given) as soon as its entry is found good. The directory is read
// as it is at each step, so patches that land in it are seen.
RelocationWalk walk_relocations(std::span<const uint8_t> directory, uint32_t image_size,
                                const std::function<void(uint32_t target)>& patch = {});

// ---------------------------------------------------------------------------------------------
// Resources

class Resources {
 public:
  // The resource directory's bytes (size from its data directory).
  explicit Resources(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  struct Entry {
    uint32_t name;   // an id, or ResourceNamedEntry | offset of a text name
    uint32_t value;  // ResourceSubdirectory | offset of a directory, or offset of a data entry
    bool named() const { return (name & ResourceNamedEntry) != 0; }
    bool subdirectory() const { return (value & ResourceSubdirectory) != 0; }
    uint32_t offset() const { return value & ~ResourceSubdirectory; }
  };
  enum class Fault { none, header_outside, entries_outside };
  // The entries of the directory at offset.
  Fault entries(uint32_t offset, std::vector<Entry>& out) const;

  struct Data {
    uint32_t rva, size;
  };
  // The data entry at offset, when its 16 bytes are inside.
  std::optional<Data> data_entry(uint32_t offset) const;

 private:
  std::span<const uint8_t> bytes_;
};

struct ResourceWalk {
  bool damaged = false;  // entries outside the resources, or a level that leads nowhere
  bool endless = false;  // more than MaxResourceEntries entries
};
// Walks the tree type -> name -> language, handing every leaf to `visit`; a type or name entry
// that is not a directory marks the walk damaged and is passed over.
ResourceWalk walk_resources(
    const Resources& resources,
    const std::function<void(uint32_t type, const Resources::Entry& name, const Resources::Entry& language)>& visit);

}  // namespace gaugehost::pe
