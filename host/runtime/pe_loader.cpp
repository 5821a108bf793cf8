#include "runtime/pe_loader.h"

#if !defined(_WIN32)

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/little_endian.h"
#include "formats/pe_file.h"
#include "runtime/pe_image.h"
#include "runtime/pe_standins.h"
#include "runtime/pe_thread_block.h"

#ifndef MAP_FIXED_NOREPLACE
// Defined for system headers that lack it; with this flag mmap fails rather than replacing a
// mapping that already sits at the wanted address.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace gaugehost {
namespace {

// 256u << 20 is 268435456 bytes (256 MiB); the image size and the TLS zero fill are capped at
// this.
constexpr uint32_t MaxImageSize = 256u << 20;
constexpr size_t MaxFileSize = 256u << 20;

constexpr uint32_t DllProcessDetach = 0;
constexpr uint32_t DllProcessAttach = 1;

// Example: a code section flagged execute and read gets PROT_READ|PROT_EXEC; a writable data
// section gets PROT_READ|PROT_WRITE; a section with none of these flags gets 0, which protect()
// still widens to readable.
int section_protection(uint32_t characteristics) {
  int prot = 0;
  if (characteristics & (pe::SectionRead | pe::SectionExecute | pe::SectionCode)) prot |= PROT_READ;
  if (characteristics & pe::SectionWrite) prot |= PROT_READ | PROT_WRITE;
  if (characteristics & (pe::SectionExecute | pe::SectionCode)) prot |= PROT_EXEC;
  return prot;
}

using EntryPoint = int(__attribute__((stdcall)) *)(void* instance, uint32_t reason, void* reserved);
using TlsCallback = void(__attribute__((stdcall)) *)(void* instance, uint32_t reason, void* reserved);

}  // namespace

// Maps the two string faults of the reader to fault(), naming `what`, so callers get either the
// text or a ModuleError.
std::string PeImage::image_string(uint32_t rva, const char* what) const {
  pe::AddressSpace::String text = image().string_at(rva);
  if (text.fault == pe::AddressSpace::StringFault::outside) {
    fault(std::string(what) + " lies outside the image");
  }
  if (text.fault == pe::AddressSpace::StringFault::unterminated) {
    fault(std::string(what) + " runs past the end of the image");
  }
  return std::move(text.text);
}

// The headers, read in the reader's steps with the loader's own rules between them: a DLL for
// i386 whose image the host can map, every part of it inside the file and the image.
void PeImage::parse_headers(const std::vector<uint8_t>& file) {
  const std::string file_size = " (" + std::to_string(file.size()) + " bytes)";
  pe::Headers h;
  switch (pe::read_file_header(file, h)) {
    case pe::HeaderFault::none: break;
    case pe::HeaderFault::short_for_dos_header: fault("file too short for its DOS header" + file_size);
    case pe::HeaderFault::no_mz_signature: fault("no MZ signature");
    case pe::HeaderFault::short_for_pe_header: fault("file too short for its PE header" + file_size);
    // The remaining header faults all mean the PE signature was missing at the offset the DOS
    // header gave.
    default: fault("no PE signature at offset " + std::to_string(h.pe_offset));
  }
  if (h.machine != pe::MachineI386) {
    char text[64];
    std::snprintf(text, sizeof text, "machine type 0x%04X is not i386 (0x014C)", h.machine);
    fault(text);
  }
  file_characteristics_ = h.characteristics;
  if (!(file_characteristics_ & pe::FileDll)) {
    fault("the file is a program, not a DLL");
  }
  if (!(file_characteristics_ & pe::FileExecutable)) {
    fault("the file is not marked executable (unresolved references)");
  }
  switch (pe::read_optional_header(file, h)) {
    case pe::HeaderFault::none: break;
    case pe::HeaderFault::optional_header_too_small:
      fault("optional header too small (" + std::to_string(h.optional_size) + " bytes)");
    case pe::HeaderFault::short_for_optional_header: fault("file too short for its optional header" + file_size);
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "optional header magic 0x%03X is not PE32 (0x10B)", h.magic);
      fault(text);
    }
  }
  entry_rva_ = h.entry_rva;
  preferred_base_ = h.image_base;
  section_alignment_ = h.section_alignment;
  image_size_ = h.image_size;
  headers_size_ = h.headers_size;
  // x & (x - 1) clears the lowest set bit, so it is zero only for powers of two: 0x1000 & 0xFFF is
  // 0, but 0x1800 & 0x17FF is 0x1000.
  if (section_alignment_ == 0 || (section_alignment_ & (section_alignment_ - 1)) != 0 ||
      h.file_alignment == 0 || (h.file_alignment & (h.file_alignment - 1)) != 0) {
    fault("section or file alignment is not a power of two");
  }
  // preferred_base_ is passed to mmap as the wanted address in map_image.
  if (preferred_base_ % 0x10000 != 0) {
    fault("image base is not 64 KiB aligned");
  }
  if (image_size_ == 0 || image_size_ > MaxImageSize) {
    fault("image size " + std::to_string(image_size_) + " is out of range");
  }
  // map_image copies headers_size_ bytes from the file to the start of the image, so they must
  // exist in both.
  if (headers_size_ == 0 || headers_size_ > image_size_ || headers_size_ > file.size()) {
    fault("header size " + std::to_string(headers_size_) + " does not fit the file and image");
  }
  if (pe::read_directories(file, h) != pe::HeaderFault::none) {
    fault("bad data directory count " + std::to_string(h.directory_count));
  }
  directory_count_ = h.directory_count;
  for (uint32_t i = 0; i < directory_count_; ++i) {
    const auto [rva, size] = h.directories[i];
    // A checked directory can later be read straight from base_ + rva; an empty one is stored with
    // rva 0, and directory() returns an empty entry for indices past the count.
    if (size != 0 && !rva_range(rva, size)) {
      fault("data directory " + std::to_string(i) + " lies outside the image");
    }
    directories_[i] = {size == 0 ? 0 : rva, size};
  }
  switch (pe::read_section_table(file, h)) {
    case pe::HeaderFault::none: break;
    case pe::HeaderFault::bad_section_count: fault("bad section count " + std::to_string(h.section_count));
    default: fault("file too short for its section table" + file_size);
  }
  // The section table has to lie within the headers, which are the only part of the file copied to
  // the image's start.
  if (h.section_table_offset() + pe::SectionHeaderSize * h.section_count > headers_size_) {
    fault("section table lies outside the headers");
  }
  check_sections(h.sections, file.size());
  // An entry rva of 0 means no entry point; run_start_up and the destructor then call only the TLS
  // callbacks.
  if (entry_rva_ != 0) {
    bool in_code_section = false;
    for (const PeSection& s : sections_) {
      if (entry_rva_ >= s.rva && entry_rva_ < s.rva + s.span && (s.characteristics & (pe::SectionExecute | pe::SectionCode))) {
        in_code_section = true;
      }
    }
    if (!in_code_section) {
      fault("entry point lies outside its code");
    }
  }
}

// Every section lies inside the image, after the headers and aligned, overlaps no other, and
// has its data (as much of it as the image holds) in the file.
void PeImage::check_sections(const std::vector<pe::SectionHeader>& sections, size_t file_size) {
  for (const pe::SectionHeader& s : sections) {
    // Example: virtual size 0x1234 with alignment 0x1000 gives span 0x2000; a virtual size of 0
    // falls back to the raw size.
    const uint64_t extent = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
    const uint64_t span = align_up(extent, section_alignment_);
    // The end is compared with the image size rounded up to the alignment, so the last section may
    // reach past image_size_ up to that boundary.
    if (s.rva < headers_size_ || s.rva % section_alignment_ != 0 ||
        s.rva + span > align_up(image_size_, section_alignment_)) {
      fault("section " + s.name + " lies outside the image");
    }
    // Continuing the example with rva 0x4000 and image size 0x5800: mapped_span is min(0x2000,
    // 0x1800) = 0x1800, and at most that much raw data is copied.
    const uint64_t mapped_span = std::min<uint64_t>(span, image_size_ - s.rva);
    const uint32_t copy = static_cast<uint32_t>(std::min<uint64_t>(s.raw_size, mapped_span));
    // With nothing to copy the raw offset is never used, so it is not checked against the file.
    if (copy != 0 && static_cast<uint64_t>(s.raw_offset) + copy > file_size) {
      fault("section " + s.name + " lies past the end of the file");
    }
    // Each section is checked against the ones accepted before it, which covers every pair once.
    for (const PeSection& other : sections_) {
      if (s.rva < other.rva + other.span && other.rva < s.rva + span) {
        fault("sections " + other.name + " and " + s.name + " overlap");
      }
    }
    // sections_ and raw_ grow together, so map_image can use one index i for both.
    sections_.push_back({s.name, s.rva, static_cast<uint32_t>(mapped_span), s.characteristics});
    raw_.push_back({s.raw_offset, copy});
  }
}

void PeImage::map_image(const std::vector<uint8_t>& file) {
  // page_prot_ later keeps one entry for each page of this rounded size.
  mapped_size_ = align_up(image_size_, PageSize);
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(preferred_base_));
  // When the preferred base is taken, the second mmap lets the kernel choose, and relocate() then
  // moves the image by the difference.
  void* at = mmap(want, mapped_size_, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (at == MAP_FAILED) {
    at = mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (at == MAP_FAILED) {
    load_fault("cannot map " + std::to_string(mapped_size_) + " bytes: " + std::strerror(errno));
  }
  base_ = static_cast<uint8_t*>(at);
  // All pages start readable and writable so the copies, relocations, import binding and TLS setup
  // can write; apply_protections narrows them afterwards.
  page_prot_.assign(mapped_size_ / PageSize, PROT_READ | PROT_WRITE);
  // Anonymous mappings start zeroed, so the part of a section beyond its raw data, and any gap,
  // reads as zero.
  std::memcpy(base_, file.data(), headers_size_);
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (raw_[i].copy_size != 0) {
      std::memcpy(base_ + sections_[i].rva, file.data() + raw_[i].file_offset, raw_[i].copy_size);
    }
  }
}

// Where the preferred base was taken the image lies elsewhere: every 32-bit address the
// relocation blocks name moves by the difference. All blocks are checked before any is applied,
// and a damaged one stops loading naming the block and its fault.
void PeImage::relocate() {
  // Computed modulo 2^32, so it works in both directions: preferred 0x10000000 mapped at
  // 0x00400000 gives delta 0xF0400000, and a stored 0x10001000 plus delta wraps to 0x00401000.
  const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_)) - preferred_base_;
  if (delta == 0) {
    return;
  }
  const auto [rva, size] = directory(pe::RelocationDirectory);
  // A stripped image cannot be moved, so mapping it elsewhere is fatal.
  if ((file_characteristics_ & pe::FileRelocsStripped) || size == 0) {
    load_fault("its preferred address is taken and it has no relocations");
  }
  const std::span<const uint8_t> blocks(base_ + rva, size);  // inside the image (parse_headers)
  const std::function<void(uint32_t)> patch = [&](uint32_t target) {
    store32(base_ + target, load32(base_ + target) + delta);
  };
  // The first pass hands walk_relocations a null callback so it only walks and checks; only the
  // second pass writes through patch.
  for (const bool apply : {false, true}) {
    const pe::RelocationWalk walk = pe::walk_relocations(blocks, image_size_, apply ? patch : nullptr);
    const std::string where = "relocation block " + std::to_string(walk.block) + " at directory offset " +
                              std::to_string(walk.offset) + ": ";
    using Fault = pe::RelocationWalk::Fault;
    // Every case except none calls load_fault, which never returns, so the cases need no break.
    switch (walk.fault) {
      case Fault::none:
        break;
      case Fault::short_block_header:
        load_fault(where + std::to_string(walk.bytes_left) +
                   " bytes left in the directory, too few for a block header");
      case Fault::block_too_small:
      case Fault::block_odd_size:
      case Fault::block_past_directory:
        load_fault(where + "bad block size " + std::to_string(walk.length) + " (" + std::to_string(walk.bytes_left) +
                   " bytes left in the directory)");
      case Fault::page_outside_image:
        load_fault(where + "page " + std::to_string(walk.page) + " lies outside the image");
      case Fault::unsupported_type:
        load_fault(where + "unsupported relocation type " + std::to_string(walk.type) +
                   " (the host applies types 0 and 3 only)");
      case Fault::target_outside_image:
        load_fault(where + "relocation target lies outside the image");
    }
  }
}

void PeImage::bind_imports() {
  const auto [rva, size] = directory(pe::ImportDirectory);
  if (size == 0) {
    return;
  }
  const pe::Image image = this->image();
  // Descriptors follow one another until one with neither a name nor a bound table;
  // read_import_descriptor returns nothing when the next one is not inside the image.
  for (uint32_t d = rva;; d += pe::ImportDescriptorSize) {
    const auto descriptor = pe::read_import_descriptor(image, d);
    if (!descriptor) {
      fault("import directory runs past the end of the image");
    }
    const auto [lookup, name_rva, bound] = *descriptor;
    if (name_rva == 0 && bound == 0) {
      break;
    }
    const std::string dll = image_string(name_rva, "an imported DLL name");
    if (!known_dll(dll)) {
      load_fault("imports from " + dll + ", which the host does not provide");
    }
    // The names come from the lookup table when there is one, else from the bound table itself,
    // which is overwritten entry by entry with addresses.
    const uint32_t names = lookup != 0 ? lookup : bound;
    for (uint32_t i = 0;; ++i) {
      // The sums are 64-bit so a large rva plus 4 * i cannot wrap before image.holds() checks it.
      const uint64_t slot = static_cast<uint64_t>(names) + 4ull * i;
      const uint64_t target = static_cast<uint64_t>(bound) + 4ull * i;
      if (!image.holds(slot, 4) || !image.holds(target, 4)) {
        fault("import table of " + dll + " runs past the end of the image");
      }
      const uint32_t entry = load32(base_ + slot);
      if (entry == 0) {
        break;
      }
      // Only imports by name are bound; an ordinal import stops loading.
      if (entry & pe::ImportByOrdinal) {
        load_fault("imports " + dll + " ordinal " + std::to_string(entry & 0xFFFF) +
                   ", which the host does not provide");
      }
      // entry is the rva of a hint followed by the name, so the name starts ImportHintSize bytes
      // in.
      const std::string function = image_string(entry + pe::ImportHintSize, "an imported function name");
      void* address = find_stand_in(dll, function);
      if (address == nullptr) {
        load_fault("imports " + dll + "!" + function + ", which the host does not provide");
      }
      store32(base_ + target, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
    }
  }
}

void PeImage::parse_exports() {
  const auto [rva, size] = directory(pe::ExportDirectory);
  if (size == 0) {
    return;
  }
  const pe::Image image = this->image();
  // The directory is read only when its declared size covers the whole fixed structure.
  const auto dir = size < pe::ExportDirectorySize ? std::nullopt : pe::read_export_directory(image, rva);
  if (!dir) {
    fault("export directory too small");
  }
  ordinal_base_ = dir->ordinal_base;
  const uint32_t function_count = dir->function_count;
  const uint32_t name_count = dir->name_count;
  // The caps bound the table sizes before the 64-bit holds() checks and the loops below.
  if (function_count > pe::MaxExportCount || name_count > pe::MaxExportCount) {
    fault("export table too large");
  }
  if (!image.holds(dir->functions_rva, 4ull * function_count) || !image.holds(dir->names_rva, 4ull * name_count) ||
      !image.holds(dir->ordinals_rva, 2ull * name_count)) {
    fault("export tables lie outside the image");
  }
  // export_rvas_ is indexed by ordinal minus ordinal_base_; zero entries are kept and
  // export_address treats them as empty slots.
  for (uint32_t i = 0; i < function_count; ++i) {
    const uint32_t target = load32(base_ + dir->functions_rva + 4 * i);
    if (target >= image_size_) {
      fault("export " + std::to_string(ordinal_base_ + i) + " points outside the image");
    }
    export_rvas_.push_back(target);
  }
  for (uint32_t i = 0; i < name_count; ++i) {
    const std::string name = image_string(load32(base_ + dir->names_rva + 4 * i), "an export name");
    const uint16_t index = load16(base_ + dir->ordinals_rva + 2 * i);
    // The ordinals table holds indices into the functions table, not ordinals, hence the compare
    // with function_count.
    if (index >= function_count) {
      fault("export " + name + " has no address");
    }
    // emplace keeps the first entry when a name appears twice.
    export_names_.emplace(name, index);
  }
}

void PeImage::prepare_tls() {
  const auto [rva, size] = directory(pe::TlsDirectory);
  if (size == 0) {
    return;
  }
  if (size < pe::TlsDirectorySize) {
    fault("TLS directory too small");
  }
  // Readable here because parse_headers kept the directory inside the image and size was just
  // checked against TLS_DIRECTORY_SIZE's layout.
  const uint8_t* dir = base_ + rva;
  // The TLS directory stores virtual addresses, already moved by relocate(); subtracting the
  // actual base gives an rva, e.g. 0x00403010 at base 0x00400000 is 0x3010. The va < base test
  // guards the wrapped subtraction.
  const auto image_rva = [&](uint32_t va, uint64_t length, const char* what) {
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_));
    const uint32_t offset = va - base;
    if (va < base || !rva_range(offset, length)) {
      fault(std::string("TLS ") + what + " lies outside the image");
    }
    return offset;
  };
  const uint32_t start = load32(dir + pe::TlsDataStart);
  const uint32_t end = load32(dir + pe::TlsDataEnd);
  const uint32_t index_va = load32(dir + pe::TlsIndex);
  const uint32_t callbacks_va = load32(dir + pe::TlsCallbacks);
  const uint32_t zero_fill = load32(dir + pe::TlsZeroFill);
  // zero_fill is capped so the resize below stays within MaxImageSize extra bytes.
  if (end < start || zero_fill > MaxImageSize) {
    fault("bad TLS data range");
  }
  if (end > start) {
    const uint32_t data = image_rva(start, end - start, "data");
    tls_data_.assign(base_ + data, base_ + data + (end - start));
  }
  // The thread's block is the initial data followed by zero_fill zero bytes.
  tls_data_.resize(tls_data_.size() + zero_fill, 0);
  if (index_va != 0) {
    const uint32_t index_rva = image_rva(index_va, 4, "index");
    int free_index = -1;
    // A null block marks a free slot; the first free one is taken.
    for (uint32_t i = 0; i < ModuleTlsIndexCount && free_index < 0; ++i) {
      if (module_tls_block(i) == nullptr) free_index = static_cast<int>(i);
    }
    if (free_index < 0) {
      load_fault("too many modules with thread-local data are loaded");
    }
    tls_index_ = free_index;
    if (tls_data_.empty()) tls_data_.assign(4, 0);  // a non-null block marks the index as taken
    module_tls_block(static_cast<uint32_t>(tls_index_)) = tls_data_.data();
    // The module reads its slot number from its own index variable.
    store32(base_ + index_rva, static_cast<uint32_t>(tls_index_));
  }
  if (callbacks_va != 0) {
    // The callback list ends at a null entry; each entry must lie in the image and inside an
    // executable or code section.
    for (uint32_t i = 0;; ++i) {
      if (i > 1024) {
        fault("TLS callback list does not end");
      }
      const uint32_t slot = image_rva(callbacks_va + 4 * i, 4, "callback list");
      const uint32_t callback = load32(base_ + slot);
      if (callback == 0) {
        break;
      }
      const uint32_t callback_rva = image_rva(callback, 1, "callback");
      bool in_code_section = false;
      for (const PeSection& s : sections_) {
        if (callback_rva >= s.rva && callback_rva < s.rva + s.span && (s.characteristics & (pe::SectionExecute | pe::SectionCode))) {
          in_code_section = true;
        }
      }
      if (!in_code_section) {
        fault("TLS callback lies outside its code");
      }
      tls_callbacks_.push_back(callback_rva);
    }
  }
}

void PeImage::apply_protections() {
  // With sections smaller than a page, one page may hold parts of sections with different flags,
  // so no per-section protection is possible.
  if (section_alignment_ < PageSize) {
    // Sections share pages: leave the whole image readable, writable and executable.
    if (!protect(0, page_prot_.size(), PROT_READ | PROT_WRITE | PROT_EXEC)) {
      load_fault(std::string("cannot set page protections: ") + std::strerror(errno));
    }
    return;
  }
  // Headers and gaps stay read-only; each section's pages are then given its own protection. Since
  // the alignment is a power of two no smaller than PageSize, each rva is page-aligned.
  bool ok = protect(0, page_prot_.size(), PROT_READ);
  for (const PeSection& s : sections_) {
    // Example: a mapped span of 0x1800 covers 2 pages; the count is clipped to the pages the image
    // has.
    const size_t pages = align_up(s.span, PageSize) / PageSize;
    ok = ok && protect(s.rva / PageSize, std::min(pages, page_prot_.size() - s.rva / PageSize),
                       section_protection(s.characteristics));
  }
  if (!ok) {
    load_fault(std::string("cannot set page protections: ") + std::strerror(errno));
  }
}

// TLS callbacks run before the entry point, all with the attach reason.
void PeImage::run_start_up() {
  for (uint32_t callback : tls_callbacks_) {
    reinterpret_cast<TlsCallback>(base_ + callback)(base_, DllProcessAttach, nullptr);
  }
  if (entry_rva_ == 0) {
    attached_ = true;
    return;
  }
  const auto entry = reinterpret_cast<EntryPoint>(base_ + entry_rva_);
  // A zero return from the entry point refuses the attach.
  if (entry(base_, DllProcessAttach, nullptr) == 0) {
    // As Windows does: a refused attach is followed by a detach, then the image goes.
    entry(base_, DllProcessDetach, nullptr);
    for (uint32_t callback : tls_callbacks_) {
      reinterpret_cast<TlsCallback>(base_ + callback)(base_, DllProcessDetach, nullptr);
    }
    // attached_ stays false, so the destructor does not detach a second time; it still unregisters
    // and unmaps.
    throw ModuleError(path_ + ": cannot load: its start-up code reported failure");
  }
  attached_ = true;
}

// Headers are checked before anything is mapped; relocation precedes import binding and TLS setup,
// which read addresses from the image; protections come after the last write; register_image comes
// before run_start_up, so the image is registered while its start-up code runs.
void PeImage::load() {
  std::vector<uint8_t> file;
  try {
    file = read_file(path_, MaxFileSize, "module");
  } catch (const GaugeError& e) {
    throw ModuleError(e.what());
  }
  parse_headers(file);
  install_thread_block(path_);
  map_image(file);
  relocate();
  bind_imports();
  parse_exports();
  prepare_tls();
  apply_protections();
  register_image(this);
  run_start_up();
}

// Teardown mirrors loading: detach calls when attached, then exit functions, unregistering, the
// TLS slot and the mapping; it also runs on a partly loaded image.
PeImage::~PeImage() {
  if (attached_) {
    try {
      install_thread_block(path_);
    } catch (const ModuleError& e) {
      // Without a thread block the shut-down code cannot run; unmap all the same.
      std::fprintf(stderr, "%s\n", e.what());
      attached_ = false;
    }
  }
  if (attached_) {
    if (entry_rva_ != 0) {
      reinterpret_cast<EntryPoint>(base_ + entry_rva_)(base_, DllProcessDetach, nullptr);
    }
    for (uint32_t callback : tls_callbacks_) {
      reinterpret_cast<TlsCallback>(base_ + callback)(base_, DllProcessDetach, nullptr);
    }
  }
  // Exit functions are taken from the registry in every case but run only for an attached image.
  const std::vector<void (*)()> pending = take_exit_functions(this);
  if (attached_) {
    for (auto function : pending) function();
  }
  unregister_image(this);
  // The slot is cleared only while it still points at this image's block.
  if (tls_index_ >= 0 && module_tls_block(static_cast<uint32_t>(tls_index_)) == tls_data_.data()) {
    module_tls_block(static_cast<uint32_t>(tls_index_)) = nullptr;
  }
  if (base_ != nullptr) {
    munmap(base_, mapped_size_);
  }
}

// If load() throws, the unique_ptr destroys the partly loaded image, so its destructor releases
// whatever had been set up.
std::unique_ptr<ModuleImage> load_pe_module(const std::string& path) {
  auto image = std::make_unique<PeImage>(path);
  image->load();
  return image;
}

}  // namespace gaugehost

#endif
