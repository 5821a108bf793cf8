#include "runtime/pe_loader.h"

#if !defined(_WIN32)

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/abi/os_library.h"
#include "common/little_endian.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

// Functions that Windows code calls. That code keeps the stack only 4-byte aligned, so every
// stand-in realigns it before glibc or compiler-generated SSE code runs.
#define WINAPI_STANDIN __attribute__((stdcall, force_align_arg_pointer))
#define CRT_STANDIN __attribute__((cdecl, force_align_arg_pointer))

namespace gaugehost {
namespace {

// ---------------------------------------------------------------------------------------------
// File format constants

constexpr uint16_t DosMagic = 0x5A4D;          // "MZ"
constexpr uint32_t PeSignature = 0x00004550;   // "PE\0\0"
constexpr uint16_t MachineI386 = 0x014C;
constexpr uint16_t FileRelocsStripped = 0x0001;
constexpr uint16_t FileExecutable = 0x0002;
constexpr uint16_t FileDll = 0x2000;
constexpr uint16_t Pe32Magic = 0x10B;
constexpr size_t CoffHeaderSize = 20;
constexpr size_t OptionalHeaderFixedSize = 96;  // PE32, up to NumberOfRvaAndSizes
constexpr size_t SectionHeaderSize = 40;
constexpr uint32_t MaxSections = 96;
constexpr uint32_t MaxImageSize = 256u << 20;
constexpr size_t MaxFileSize = 256u << 20;

enum DataDirectory : uint32_t {
  ExportDirectory = 0,
  ImportDirectory = 1,
  ResourceDirectory = 2,
  RelocationDirectory = 5,
  TlsDirectory = 9,
};

constexpr uint32_t SectionCode = 0x00000020;
constexpr uint32_t SectionExecute = 0x20000000;
constexpr uint32_t SectionRead = 0x40000000;
constexpr uint32_t SectionWrite = 0x80000000;

constexpr uint32_t RelocAbsolute = 0;
constexpr uint32_t RelocHighLow = 3;

constexpr uint32_t DllProcessDetach = 0;
constexpr uint32_t DllProcessAttach = 1;

constexpr uint32_t ResourceTypeBitmap = 2;
constexpr uint32_t LanguageEnglishUs = 1033;

constexpr size_t PageSize = 4096;

uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }


// ---------------------------------------------------------------------------------------------
// The Windows thread block
//
// The runtime's DLL start-up reads the thread block through %fs (%fs:0x18, its own address, then
// the stack base at +4 as the owner id of its start-up lock). Linux i386 leaves %fs unused (glibc
// keeps its thread pointer in %gs), so each thread that loads a module gets a small zeroed block
// with the fields that code reads, and %fs selects it.

constexpr size_t TebSize = 0x1000;
constexpr size_t TebSelf = 0x18;
constexpr size_t TebExceptionList = 0x00;
constexpr size_t TebStackBase = 0x04;
constexpr size_t TebStackLimit = 0x08;
constexpr size_t TebProcessId = 0x20;
constexpr size_t TebThreadId = 0x24;
constexpr size_t TebTlsPointer = 0x2C;   // the array of the modules' TLS blocks
constexpr size_t TebPeb = 0x30;
constexpr size_t TebLastError = 0x34;
constexpr size_t TebTlsSlots = 0xE10;    // TlsAlloc's 64 values
constexpr uint32_t TlsSlotCount = 64;
constexpr uint32_t ModuleTlsIndexCount = 64;

struct alignas(16) ThreadBlock {
  uint8_t teb[TebSize];
  void* module_tls[ModuleTlsIndexCount];
  bool installed;
};
thread_local ThreadBlock thread_block;
alignas(16) uint8_t process_block[0x1000];  // the PEB: zero, present for code that follows +0x30

uint32_t& teb_word(size_t offset) { return *reinterpret_cast<uint32_t*>(thread_block.teb + offset); }

struct UserDesc {  // struct user_desc of set_thread_area(2)
  uint32_t entry_number;
  uint32_t base_addr;
  uint32_t limit;
  uint32_t seg_32bit : 1;
  uint32_t contents : 2;
  uint32_t read_exec_only : 1;
  uint32_t limit_in_pages : 1;
  uint32_t seg_not_present : 1;
  uint32_t useable : 1;
};

// Sets up this thread's block and points %fs at it (once per thread).
void install_thread_block(const std::string& path) {
  ThreadBlock& block = thread_block;
  if (block.installed) {
    return;
  }
  std::memset(block.teb, 0, sizeof block.teb);
  const auto self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block.teb));
  teb_word(TebExceptionList) = 0xFFFFFFFF;  // end of the exception-handler chain
  teb_word(TebSelf) = self;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* stack = nullptr;
    size_t stack_size = 0;
    if (pthread_attr_getstack(&attr, &stack, &stack_size) == 0) {
      teb_word(TebStackLimit) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack));
      teb_word(TebStackBase) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack) + stack_size);
    }
    pthread_attr_destroy(&attr);
  }
  if (teb_word(TebStackBase) == 0) {
    teb_word(TebStackBase) = self + TebSize;  // any non-zero owner id will do
  }
  teb_word(TebProcessId) = static_cast<uint32_t>(getpid());
  teb_word(TebThreadId) = static_cast<uint32_t>(syscall(SYS_gettid));
  teb_word(TebTlsPointer) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block.module_tls));
  teb_word(TebPeb) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(process_block));

  UserDesc desc{};
  desc.entry_number = 0xFFFFFFFF;  // any free thread-local descriptor
  desc.base_addr = self;
  desc.limit = TebSize - 1;
  desc.seg_32bit = 1;
  desc.useable = 1;
  if (syscall(SYS_set_thread_area, &desc) != 0) {
    throw ModuleError(path + ": cannot set up the Windows thread block (set_thread_area: " +
                      std::strerror(errno) + ")");
  }
  const auto selector = static_cast<uint16_t>((desc.entry_number << 3) | 3);
  asm volatile("movw %0, %%fs" : : "r"(selector) : "memory");
  block.installed = true;
}

// ---------------------------------------------------------------------------------------------
// Loaded images, for the stand-ins that need to know which module an address belongs to

class PeImage;
std::mutex registry_mutex;
std::vector<PeImage*>& registry() {
  static std::vector<PeImage*> images;
  return images;
}
PeImage* image_at(const void* p);

// Functions a module registered with atexit/_onexit: run when that module unloads.
std::vector<std::pair<const PeImage*, void (*)()>>& exit_functions() {
  static std::vector<std::pair<const PeImage*, void (*)()>> functions;
  return functions;
}

// ---------------------------------------------------------------------------------------------
// The image

struct Section {
  std::string name;
  uint32_t rva;
  uint32_t span;  // mapped bytes, rounded up to the section alignment
  uint32_t characteristics;
};

int section_protection(uint32_t characteristics) {
  int prot = 0;
  if (characteristics & (SectionRead | SectionExecute | SectionCode)) prot |= PROT_READ;
  if (characteristics & SectionWrite) prot |= PROT_READ | PROT_WRITE;
  if (characteristics & (SectionExecute | SectionCode)) prot |= PROT_EXEC;
  return prot;
}

uint32_t windows_protection(int prot) {
  const bool r = prot & PROT_READ, w = prot & PROT_WRITE, x = prot & PROT_EXEC;
  if (x) return w ? 0x40 : (r ? 0x20 : 0x10);  // EXECUTE_READWRITE, EXECUTE_READ, EXECUTE
  if (w) return 0x04;                          // READWRITE
  if (r) return 0x02;                          // READONLY
  return 0x01;                                 // NOACCESS
}

int posix_protection(uint32_t protect) {
  switch (protect & 0xFF) {
    case 0x01: return PROT_NONE;
    case 0x02: return PROT_READ;
    case 0x04: case 0x08: return PROT_READ | PROT_WRITE;
    case 0x10: return PROT_EXEC;
    case 0x20: return PROT_READ | PROT_EXEC;
    case 0x40: case 0x80: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: return -1;
  }
}

using EntryPoint = int(__attribute__((stdcall)) *)(void* instance, uint32_t reason, void* reserved);
using TlsCallback = void(__attribute__((stdcall)) *)(void* instance, uint32_t reason, void* reserved);

class PeImage final : public ModuleImage {
 public:
  explicit PeImage(std::string path) : path_(std::move(path)) {}
  ~PeImage() override;

  void load();

  void* symbol(const char* name) override;
  void* symbol_by_ordinal(uint16_t ordinal) override;
  std::optional<std::vector<uint8_t>> bitmap(uint32_t id) override;
  bool contains(const void* p, size_t size) const override;
  bool in_code(const void* p) const override;
  std::string path() const override { return path_; }

  uint8_t* base() const { return base_; }
  size_t mapped_size() const { return mapped_size_; }
  // Page protections as the module sees them (VirtualQuery/VirtualProtect).
  int page_protection(size_t page) const { return page_prot_[page]; }
  bool protect(size_t first_page, size_t pages, int prot);

 private:
  [[noreturn]] void fault(const std::string& why) const {
    throw ModuleError(path_ + ": not a 32-bit Windows DLL: " + why);
  }
  [[noreturn]] void load_fault(const std::string& why) const {
    throw ModuleError(path_ + ": cannot load: " + why);
  }
  bool rva_range(uint32_t rva, uint64_t length) const {
    return static_cast<uint64_t>(rva) + length <= image_size_;
  }
  // The NUL-terminated string at rva, which must end inside the image.
  std::string image_string(uint32_t rva, const char* what) const;
  std::pair<uint32_t, uint32_t> directory(uint32_t index) const {
    return index < directories_.size() ? directories_[index] : std::pair<uint32_t, uint32_t>{0, 0};
  }

  void parse_headers(const std::vector<uint8_t>& file);
  void map_image(const std::vector<uint8_t>& file);
  void relocate();
  void bind_imports();
  void parse_exports();
  void prepare_tls();
  void apply_protections();
  void run_start_up();
  void* export_address(uint32_t index) const;

  std::string path_;
  // From the headers
  uint32_t preferred_base_ = 0;
  uint32_t image_size_ = 0;
  uint32_t headers_size_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t entry_rva_ = 0;
  uint16_t file_characteristics_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> directories_;
  std::vector<Section> sections_;
  struct RawSection {
    uint32_t file_offset;
    uint32_t copy_size;
  };
  std::vector<RawSection> raw_;
  // The mapping
  uint8_t* base_ = nullptr;
  size_t mapped_size_ = 0;
  std::vector<int> page_prot_;
  bool registered_ = false;
  // Exports
  uint32_t ordinal_base_ = 0;
  std::vector<uint32_t> export_rvas_;
  std::map<std::string, uint32_t> export_names_;  // name -> index into export_rvas_
  // TLS
  std::vector<uint8_t> tls_data_;
  int tls_index_ = -1;
  std::vector<uint32_t> tls_callbacks_;  // rvas
  // Start-up state
  bool attached_ = false;
};

std::string PeImage::image_string(uint32_t rva, const char* what) const {
  if (rva >= image_size_) {
    fault(std::string(what) + " lies outside the image");
  }
  const auto* start = reinterpret_cast<const char*>(base_ + rva);
  const size_t length = strnlen(start, image_size_ - rva);
  if (length == image_size_ - rva) {
    fault(std::string(what) + " runs past the end of the image");
  }
  return std::string(start, length);
}

void PeImage::parse_headers(const std::vector<uint8_t>& file) {
  const size_t n = file.size();
  auto need = [&](uint64_t offset, uint64_t length, const char* what) {
    if (offset + length > n) {
      fault(std::string("file too short for its ") + what + " (" + std::to_string(n) + " bytes)");
    }
  };
  need(0, 64, "DOS header");
  if (load16(file.data()) != DosMagic) {
    fault("no MZ signature");
  }
  const uint32_t pe = load32(file.data() + 0x3C);
  need(pe, 4 + CoffHeaderSize, "PE header");
  if (load32(file.data() + pe) != PeSignature) {
    fault("no PE signature at offset " + std::to_string(pe));
  }
  const uint8_t* coff = file.data() + pe + 4;
  const uint16_t machine = load16(coff);
  if (machine != MachineI386) {
    char text[64];
    std::snprintf(text, sizeof text, "machine type 0x%04X is not i386 (0x014C)", machine);
    fault(text);
  }
  const uint16_t section_count = load16(coff + 2);
  const uint16_t optional_size = load16(coff + 16);
  file_characteristics_ = load16(coff + 18);
  if (!(file_characteristics_ & FileDll)) {
    fault("the file is a program, not a DLL");
  }
  if (!(file_characteristics_ & FileExecutable)) {
    fault("the file is not marked executable (unresolved references)");
  }
  const size_t optional = pe + 4 + CoffHeaderSize;
  if (optional_size < OptionalHeaderFixedSize) {
    fault("optional header too small (" + std::to_string(optional_size) + " bytes)");
  }
  need(optional, optional_size, "optional header");
  const uint8_t* opt = file.data() + optional;
  if (load16(opt) != Pe32Magic) {
    char text[64];
    std::snprintf(text, sizeof text, "optional header magic 0x%03X is not PE32 (0x10B)", load16(opt));
    fault(text);
  }
  entry_rva_ = load32(opt + 16);
  preferred_base_ = load32(opt + 28);
  section_alignment_ = load32(opt + 32);
  const uint32_t file_alignment = load32(opt + 36);
  image_size_ = load32(opt + 56);
  headers_size_ = load32(opt + 60);
  const uint32_t directory_count = load32(opt + 92);
  if (section_alignment_ == 0 || (section_alignment_ & (section_alignment_ - 1)) != 0 ||
      file_alignment == 0 || (file_alignment & (file_alignment - 1)) != 0) {
    fault("section or file alignment is not a power of two");
  }
  if (preferred_base_ % 0x10000 != 0) {
    fault("image base is not 64 KiB aligned");
  }
  if (image_size_ == 0 || image_size_ > MaxImageSize) {
    fault("image size " + std::to_string(image_size_) + " is out of range");
  }
  if (headers_size_ == 0 || headers_size_ > image_size_ || headers_size_ > n) {
    fault("header size " + std::to_string(headers_size_) + " does not fit the file and image");
  }
  if (directory_count > 16 || OptionalHeaderFixedSize + 8ull * directory_count > optional_size) {
    fault("bad data directory count " + std::to_string(directory_count));
  }
  for (uint32_t i = 0; i < directory_count; ++i) {
    const uint32_t rva = load32(opt + OptionalHeaderFixedSize + 8 * i);
    const uint32_t size = load32(opt + OptionalHeaderFixedSize + 8 * i + 4);
    if (size != 0 && !rva_range(rva, size)) {
      fault("data directory " + std::to_string(i) + " lies outside the image");
    }
    directories_.emplace_back(size == 0 ? 0 : rva, size);
  }

  if (section_count == 0 || section_count > MaxSections) {
    fault("bad section count " + std::to_string(section_count));
  }
  const size_t table = optional + optional_size;
  need(table, SectionHeaderSize * section_count, "section table");
  if (table + SectionHeaderSize * section_count > headers_size_) {
    fault("section table lies outside the headers");
  }
  for (uint16_t i = 0; i < section_count; ++i) {
    const uint8_t* s = file.data() + table + SectionHeaderSize * i;
    const std::string name(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), 8));
    const uint32_t virtual_size = load32(s + 8);
    const uint32_t rva = load32(s + 12);
    const uint32_t raw_size = load32(s + 16);
    const uint32_t raw_offset = load32(s + 20);
    const uint32_t characteristics = load32(s + 36);
    const uint64_t extent = virtual_size != 0 ? virtual_size : raw_size;
    const uint64_t span = align_up(extent, section_alignment_);
    if (rva < headers_size_ || rva % section_alignment_ != 0 || rva + span > align_up(image_size_, section_alignment_)) {
      fault("section " + name + " lies outside the image");
    }
    const uint64_t mapped_span = std::min<uint64_t>(span, image_size_ - rva);
    const uint32_t copy = static_cast<uint32_t>(std::min<uint64_t>(raw_size, mapped_span));
    if (copy != 0 && static_cast<uint64_t>(raw_offset) + copy > n) {
      fault("section " + name + " lies past the end of the file");
    }
    for (const Section& other : sections_) {
      if (rva < other.rva + other.span && other.rva < rva + span) {
        fault("sections " + other.name + " and " + name + " overlap");
      }
    }
    sections_.push_back({name, rva, static_cast<uint32_t>(mapped_span), characteristics});
    raw_.push_back({raw_offset, copy});
  }
  if (entry_rva_ != 0) {
    bool in_code_section = false;
    for (const Section& s : sections_) {
      if (entry_rva_ >= s.rva && entry_rva_ < s.rva + s.span && (s.characteristics & (SectionExecute | SectionCode))) {
        in_code_section = true;
      }
    }
    if (!in_code_section) {
      fault("entry point lies outside its code");
    }
  }
}

void PeImage::map_image(const std::vector<uint8_t>& file) {
  mapped_size_ = align_up(image_size_, PageSize);
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(preferred_base_));
  void* at = mmap(want, mapped_size_, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (at == MAP_FAILED) {
    at = mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (at == MAP_FAILED) {
    load_fault("cannot map " + std::to_string(mapped_size_) + " bytes: " + std::strerror(errno));
  }
  base_ = static_cast<uint8_t*>(at);
  page_prot_.assign(mapped_size_ / PageSize, PROT_READ | PROT_WRITE);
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
  const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_)) - preferred_base_;
  if (delta == 0) {
    return;
  }
  const auto [rva, size] = directory(RelocationDirectory);
  if ((file_characteristics_ & FileRelocsStripped) || size == 0) {
    load_fault("its preferred address is taken and it has no relocations");
  }
  const uint8_t* const dir = base_ + rva;  // rva + size lies inside the image (parse_headers)
  for (const bool apply : {false, true}) {
    uint32_t offset = 0;
    for (uint32_t block = 0; offset < size; ++block) {
      const std::string where = "relocation block " + std::to_string(block) + " at directory offset " +
                                std::to_string(offset);
      if (size - offset < 8) {
        load_fault(where + ": " + std::to_string(size - offset) +
                   " bytes left in the directory, too few for a block header");
      }
      const uint32_t page = load32(dir + offset);
      const uint32_t length = load32(dir + offset + 4);
      if (length < 8 || length % 2 != 0 || length > size - offset) {
        load_fault(where + ": bad block size " + std::to_string(length) + " (" + std::to_string(size - offset) +
                   " bytes left in the directory)");
      }
      if (page >= image_size_) {
        load_fault(where + ": page " + std::to_string(page) + " lies outside the image");
      }
      for (uint32_t e = 8; e < length; e += 2) {
        const uint16_t entry = load16(dir + offset + e);
        const uint32_t type = entry >> 12;
        const uint64_t target = static_cast<uint64_t>(page) + (entry & 0xFFF);
        if (type == RelocAbsolute) {
          continue;
        }
        if (type != RelocHighLow) {
          load_fault(where + ": unsupported relocation type " + std::to_string(type) +
                     " (the host applies types 0 and 3 only)");
        }
        if (target + 4 > image_size_) {
          load_fault(where + ": relocation target lies outside the image");
        }
        if (apply) {
          store32(base_ + target, load32(base_ + target) + delta);
        }
      }
      offset += length;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Stand-ins for the DLL imports

thread_local uint32_t last_error = 0;

void set_last_error(uint32_t code) {
  last_error = code;
  if (thread_block.installed) {
    teb_word(TebLastError) = code;
  }
}

// KERNEL32: critical sections. The host runs module code on one thread; the runtime still
// initialises, enters and deletes its sections, so these only have to accept the calls.
WINAPI_STANDIN void k32_InitializeCriticalSection(void* section) {
  if (section != nullptr) std::memset(section, 0, 24);  // sizeof(CRITICAL_SECTION)
}
WINAPI_STANDIN void k32_EnterCriticalSection(void*) {}
WINAPI_STANDIN void k32_LeaveCriticalSection(void*) {}
WINAPI_STANDIN void k32_DeleteCriticalSection(void*) {}

WINAPI_STANDIN uint32_t k32_GetLastError() { return last_error; }
WINAPI_STANDIN void k32_SetLastError(uint32_t code) { set_last_error(code); }
WINAPI_STANDIN uint32_t k32_GetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
WINAPI_STANDIN uint32_t k32_GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }
WINAPI_STANDIN void k32_Sleep(uint32_t milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

// No other module is visible by name: the runtime asks for the shared libgcc and, finding none,
// uses its own static copy.
WINAPI_STANDIN void* k32_GetModuleHandleA(const char*) {
  set_last_error(126);  // ERROR_MOD_NOT_FOUND
  return nullptr;
}
WINAPI_STANDIN void* k32_GetModuleHandleW(const char16_t*) {
  set_last_error(126);
  return nullptr;
}
WINAPI_STANDIN int k32_IsDBCSLeadByteEx(uint32_t, uint8_t) { return 0; }

// Dynamic loading goes to the host's observable stand-ins, as for the Linux modules.
WINAPI_STANDIN void* k32_LoadLibraryW(const char16_t* name) {
  std::string narrow;
  for (size_t i = 0; name != nullptr && name[i] != 0 && i < 1024; ++i) {
    narrow += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  }
  return LoadLibraryA(name == nullptr ? nullptr : narrow.c_str());
}

// Thread-local slots: TlsAlloc's values live in the thread block, where inline code finds them.
bool tls_slot_used[TlsSlotCount];
WINAPI_STANDIN uint32_t k32_TlsAlloc() {
  for (uint32_t i = 0; i < TlsSlotCount; ++i) {
    if (!tls_slot_used[i]) {
      tls_slot_used[i] = true;
      if (thread_block.installed) teb_word(TebTlsSlots + 4 * i) = 0;
      return i;
    }
  }
  set_last_error(8);  // ERROR_NOT_ENOUGH_MEMORY
  return 0xFFFFFFFF;  // TLS_OUT_OF_INDEXES
}
WINAPI_STANDIN int k32_TlsFree(uint32_t index) {
  if (index >= TlsSlotCount || !tls_slot_used[index]) {
    set_last_error(87);  // ERROR_INVALID_PARAMETER
    return 0;
  }
  tls_slot_used[index] = false;
  return 1;
}
WINAPI_STANDIN void* k32_TlsGetValue(uint32_t index) {
  if (index >= TlsSlotCount || !thread_block.installed) {
    set_last_error(index >= TlsSlotCount ? 87 : 0);
    return nullptr;
  }
  set_last_error(0);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(teb_word(TebTlsSlots + 4 * index)));
}
WINAPI_STANDIN int k32_TlsSetValue(uint32_t index, void* value) {
  if (index >= TlsSlotCount || !thread_block.installed) {
    set_last_error(87);
    return 0;
  }
  teb_word(TebTlsSlots + 4 * index) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  return 1;
}

// Semaphores (the runtime's thread support creates them for contended locks): a count, and a
// wait that never blocks, since nothing else could release it.
struct Semaphore {
  int32_t count;
  int32_t maximum;
};
std::vector<Semaphore*>& semaphores() {
  static std::vector<Semaphore*> all;
  return all;
}
bool is_semaphore(void* handle) {
  const auto& all = semaphores();
  return std::find(all.begin(), all.end(), handle) != all.end();
}
WINAPI_STANDIN void* k32_CreateSemaphoreW(void*, int32_t initial, int32_t maximum, const char16_t*) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    set_last_error(87);
    return nullptr;
  }
  auto* s = new Semaphore{initial, maximum};
  semaphores().push_back(s);
  return s;
}
WINAPI_STANDIN int k32_ReleaseSemaphore(void* handle, int32_t release, int32_t* previous) {
  if (!is_semaphore(handle) || release <= 0) {
    set_last_error(6);  // ERROR_INVALID_HANDLE
    return 0;
  }
  auto* s = static_cast<Semaphore*>(handle);
  if (release > s->maximum - s->count) {
    set_last_error(298);  // ERROR_TOO_MANY_POSTS
    return 0;
  }
  if (previous != nullptr) *previous = s->count;
  s->count += release;
  return 1;
}
WINAPI_STANDIN uint32_t k32_WaitForSingleObject(void* handle, uint32_t) {
  if (!is_semaphore(handle)) {
    set_last_error(6);
    return 0xFFFFFFFF;  // WAIT_FAILED
  }
  auto* s = static_cast<Semaphore*>(handle);
  if (s->count > 0) {
    --s->count;
    return 0;  // WAIT_OBJECT_0
  }
  return 0x102;  // WAIT_TIMEOUT: a single-threaded host has no one to signal it
}
WINAPI_STANDIN int k32_CloseHandle(void* handle) {
  auto& all = semaphores();
  const auto it = std::find(all.begin(), all.end(), handle);
  if (it == all.end()) {
    set_last_error(6);
    return 0;
  }
  delete *it;
  all.erase(it);
  return 1;
}

// Character conversion: code page 65001 is UTF-8, every other code page is taken as Latin-1.
// Windows wide characters are 16-bit UTF-16 units.
constexpr uint32_t CodePageUtf8 = 65001;
WINAPI_STANDIN int k32_MultiByteToWideChar(uint32_t code_page, uint32_t, const char* source, int source_length,
                                           char16_t* target, int target_length) {
  if (source == nullptr || target_length < 0 || source_length == 0 || source_length < -1) {
    set_last_error(87);
    return 0;
  }
  const size_t length = source_length == -1 ? std::strlen(source) + 1 : static_cast<size_t>(source_length);
  std::u16string out;
  const auto* s = reinterpret_cast<const uint8_t*>(source);
  for (size_t i = 0; i < length;) {
    uint32_t c = s[i++];
    if (code_page == CodePageUtf8 && c >= 0x80) {
      const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
      if (extra < 0 || i + extra > length) {
        c = 0xFFFD;
      } else {
        c &= 0x3F >> extra;
        for (int k = 0; k < extra; ++k) c = (c << 6) | (s[i++] & 0x3F);
      }
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  if (target_length == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(target_length) || target == nullptr) {
    set_last_error(122);  // ERROR_INSUFFICIENT_BUFFER
    return 0;
  }
  std::copy(out.begin(), out.end(), target);
  return static_cast<int>(out.size());
}
WINAPI_STANDIN int k32_WideCharToMultiByte(uint32_t code_page, uint32_t, const char16_t* source, int source_length,
                                           char* target, int target_length, const char* default_char,
                                           int* used_default) {
  if (source == nullptr || target_length < 0 || source_length == 0 || source_length < -1) {
    set_last_error(87);
    return 0;
  }
  size_t length = 0;
  if (source_length == -1) {
    while (source[length] != 0) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(source_length);
  }
  std::string out;
  bool defaulted = false;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = source[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && source[i + 1] >= 0xDC00 && source[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (source[++i] - 0xDC00);
    }
    if (code_page == CodePageUtf8) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    } else if (c < 0x100) {
      out += static_cast<char>(c);
    } else {
      out += default_char != nullptr ? *default_char : '?';
      defaulted = true;
    }
  }
  if (used_default != nullptr) *used_default = defaulted ? 1 : 0;
  if (target_length == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(target_length) || target == nullptr) {
    set_last_error(122);
    return 0;
  }
  std::memcpy(target, out.data(), out.size());
  return static_cast<int>(out.size());
}

// Memory queries and protection, answered for the pages of loaded images only.
struct MemoryBasicInformation {
  uint32_t base_address;
  uint32_t allocation_base;
  uint32_t allocation_protect;
  uint32_t region_size;
  uint32_t state;
  uint32_t protect;
  uint32_t type;
};
static_assert(sizeof(MemoryBasicInformation) == 28);

WINAPI_STANDIN uint32_t k32_VirtualQuery(const void* address, MemoryBasicInformation* info, uint32_t length) {
  if (info == nullptr || length < sizeof(MemoryBasicInformation)) {
    set_last_error(24);  // ERROR_BAD_LENGTH
    return 0;
  }
  std::lock_guard lock(registry_mutex);
  PeImage* image = image_at(address);
  if (image == nullptr) {
    set_last_error(87);
    return 0;
  }
  const size_t first = static_cast<size_t>(static_cast<const uint8_t*>(address) - image->base()) / PageSize;
  const size_t pages = image->mapped_size() / PageSize;
  size_t last = first;
  while (last + 1 < pages && image->page_protection(last + 1) == image->page_protection(first)) ++last;
  const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image->base()));
  *info = MemoryBasicInformation{
      .base_address = base + static_cast<uint32_t>(first * PageSize),
      .allocation_base = base,
      .allocation_protect = 0x80,  // PAGE_EXECUTE_WRITECOPY, as for every image
      .region_size = static_cast<uint32_t>((last - first + 1) * PageSize),
      .state = 0x1000,             // MEM_COMMIT
      .protect = windows_protection(image->page_protection(first)),
      .type = 0x1000000,           // MEM_IMAGE
  };
  return sizeof(MemoryBasicInformation);
}

WINAPI_STANDIN int k32_VirtualProtect(void* address, uint32_t size, uint32_t protect, uint32_t* old_protect) {
  const int prot = posix_protection(protect);
  if (prot < 0 || old_protect == nullptr) {
    set_last_error(87);
    return 0;
  }
  std::lock_guard lock(registry_mutex);
  PeImage* image = image_at(address);
  const auto* p = static_cast<uint8_t*>(address);
  if (image == nullptr || size > image->mapped_size() - static_cast<size_t>(p - image->base())) {
    set_last_error(487);  // ERROR_INVALID_ADDRESS: modules change only their own pages
    return 0;
  }
  const size_t first = static_cast<size_t>(p - image->base()) / PageSize;
  const size_t end = align_up(static_cast<size_t>(p - image->base()) + std::max<uint32_t>(size, 1), PageSize) / PageSize;
  *old_protect = windows_protection(image->page_protection(first));
  if (!image->protect(first, end - first, prot)) {
    set_last_error(487);
    return 0;
  }
  return 1;
}

// msvcrt: FILE is a 32-byte structure; the module reaches stdin, stdout and stderr as
// &_iob[0..2] and can get no other FILE from us.
struct MsvcrtFile {
  char* ptr;
  int32_t count;
  char* buffer_base;
  int32_t flags;
  int32_t descriptor;
  int32_t char_buffer;
  int32_t buffer_size;
  char* temp_name;
};
static_assert(sizeof(MsvcrtFile) == 32);
MsvcrtFile crt_iob[3] = {
    {.ptr = nullptr, .count = 0, .buffer_base = nullptr, .flags = 0, .descriptor = 0, .char_buffer = 0, .buffer_size = 0, .temp_name = nullptr},
    {.ptr = nullptr, .count = 0, .buffer_base = nullptr, .flags = 0, .descriptor = 1, .char_buffer = 0, .buffer_size = 0, .temp_name = nullptr},
    {.ptr = nullptr, .count = 0, .buffer_base = nullptr, .flags = 0, .descriptor = 2, .char_buffer = 0, .buffer_size = 0, .temp_name = nullptr},
};
int32_t crt_mb_cur_max = 1;
int32_t crt_fmode = 0;
int32_t crt_commode = 0;

FILE* host_stream(void* file) {
  if (file == &crt_iob[0]) return stdin;
  if (file == &crt_iob[1]) return stdout;
  if (file == &crt_iob[2]) return stderr;
  errno = EBADF;
  return nullptr;
}

// msvcrt's struct lconv: ten string pointers, eight chars, then the wide forms.
struct MsvcrtLconv {
  const char* decimal_point;
  const char* thousands_sep;
  const char* grouping;
  const char* int_curr_symbol;
  const char* currency_symbol;
  const char* mon_decimal_point;
  const char* mon_thousands_sep;
  const char* mon_grouping;
  const char* positive_sign;
  const char* negative_sign;
  char int_frac_digits;
  char frac_digits;
  char p_cs_precedes;
  char p_sep_by_space;
  char n_cs_precedes;
  char n_sep_by_space;
  char p_sign_posn;
  char n_sign_posn;
  const char16_t* wide[8];
};
static_assert(sizeof(MsvcrtLconv) == 10 * 4 + 8 + 8 * 4);
const char16_t wide_point[] = u".";
const char16_t wide_empty[] = u"";
MsvcrtLconv crt_lconv = {
    .decimal_point = ".", .thousands_sep = "", .grouping = "", .int_curr_symbol = "", .currency_symbol = "",
    .mon_decimal_point = "", .mon_thousands_sep = "", .mon_grouping = "", .positive_sign = "", .negative_sign = "",
    .int_frac_digits = CHAR_MAX, .frac_digits = CHAR_MAX, .p_cs_precedes = CHAR_MAX, .p_sep_by_space = CHAR_MAX,
    .n_cs_precedes = CHAR_MAX, .n_sep_by_space = CHAR_MAX, .p_sign_posn = CHAR_MAX, .n_sign_posn = CHAR_MAX,
    .wide = {wide_point, wide_empty, wide_empty, wide_empty, wide_empty, wide_empty, wide_empty, wide_empty},
};

CRT_STANDIN MsvcrtLconv* crt_localeconv() { return &crt_lconv; }
// Modules always run in the "C" locale; they may not change the host's.
CRT_STANDIN const char* crt_setlocale(int, const char* locale) {
  if (locale == nullptr || locale[0] == '\0' || std::strcmp(locale, "C") == 0) return "C";
  return nullptr;
}

CRT_STANDIN int* crt_errno() { return &errno; }
CRT_STANDIN int* crt_p_mb_cur_max() { return &crt_mb_cur_max; }
CRT_STANDIN int crt_mb_cur_max_func() { return crt_mb_cur_max; }
CRT_STANDIN MsvcrtFile* crt_iob_func() { return crt_iob; }
CRT_STANDIN int* crt_p_fmode() { return &crt_fmode; }
CRT_STANDIN int* crt_p_commode() { return &crt_commode; }

CRT_STANDIN void crt_amsg_exit(int code) {
  std::fprintf(stderr, "gauge module runtime error R60%02d\n", code);
  std::fflush(stderr);
  _exit(255);
}
CRT_STANDIN void crt_abort() { std::abort(); }
CRT_STANDIN void crt_exit(int status) { std::exit(status); }
CRT_STANDIN void crt_underscore_exit(int status) { _exit(status); }
CRT_STANDIN void crt_lock(int) {}
CRT_STANDIN void crt_unlock(int) {}

using CrtInitializer = void(__attribute__((cdecl)) *)();
CRT_STANDIN void crt_initterm(CrtInitializer* first, CrtInitializer* last) {
  for (CrtInitializer* p = first; p != nullptr && p < last; ++p) {
    if (*p != nullptr) (*p)();
  }
}

// atexit/_onexit: the function belongs to a module image and runs when that image unloads;
// anything else runs at process exit.
void register_exit_function(void (*function)()) {
  std::lock_guard lock(registry_mutex);
  if (PeImage* image = image_at(reinterpret_cast<const void*>(function))) {
    exit_functions().emplace_back(image, function);
  } else {
    std::atexit(function);
  }
}
CRT_STANDIN void* crt_onexit(void (*function)()) {
  if (function == nullptr) return nullptr;
  register_exit_function(function);
  return reinterpret_cast<void*>(function);
}
CRT_STANDIN int crt_atexit(void (*function)()) {
  if (function == nullptr) return -1;
  register_exit_function(function);
  return 0;
}
// __dllonexit appends to the module's own table, which the module runs itself.
CRT_STANDIN void* crt_dllonexit(void (*function)(), void (***begin)(), void (***end)()) {
  if (function == nullptr || begin == nullptr || end == nullptr || *end < *begin) return nullptr;
  const size_t used = static_cast<size_t>(*end - *begin);
  auto** table = static_cast<void (**)()>(std::realloc(*begin, (used + 1) * sizeof(void (*)())));
  if (table == nullptr) return nullptr;
  table[used] = function;
  *begin = table;
  *end = table + used + 1;
  return reinterpret_cast<void*>(function);
}

CRT_STANDIN void* crt_malloc(size_t n) { return std::malloc(n); }
CRT_STANDIN void* crt_calloc(size_t n, size_t size) { return std::calloc(n, size); }
CRT_STANDIN void* crt_realloc(void* p, size_t n) { return std::realloc(p, n); }
CRT_STANDIN void crt_free(void* p) { std::free(p); }

CRT_STANDIN void* crt_memcpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }
CRT_STANDIN void* crt_memmove(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }
CRT_STANDIN void* crt_memset(void* d, int c, size_t n) { return std::memset(d, c, n); }
CRT_STANDIN int crt_memcmp(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n); }
CRT_STANDIN const void* crt_memchr(const void* p, int c, size_t n) { return std::memchr(p, c, n); }
CRT_STANDIN size_t crt_strlen(const char* s) { return std::strlen(s); }
CRT_STANDIN int crt_strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
CRT_STANDIN int crt_strncmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
CRT_STANDIN char* crt_strcpy(char* d, const char* s) { return std::strcpy(d, s); }
CRT_STANDIN char* crt_strncpy(char* d, const char* s, size_t n) { return std::strncpy(d, s, n); }
CRT_STANDIN char* crt_strcat(char* d, const char* s) { return std::strcat(d, s); }
CRT_STANDIN const char* crt_strchr(const char* s, int c) { return std::strchr(s, c); }
CRT_STANDIN const char* crt_strrchr(const char* s, int c) { return std::strrchr(s, c); }
CRT_STANDIN const char* crt_strstr(const char* s, const char* t) { return std::strstr(s, t); }
CRT_STANDIN const char* crt_strerror(int code) { return std::strerror(code); }
CRT_STANDIN size_t crt_wcslen(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}
CRT_STANDIN int crt_atoi(const char* s) { return std::atoi(s); }
CRT_STANDIN long crt_atol(const char* s) { return std::atol(s); }
CRT_STANDIN long crt_strtol(const char* s, char** end, int radix) { return std::strtol(s, end, radix); }
CRT_STANDIN unsigned long crt_strtoul(const char* s, char** end, int radix) { return std::strtoul(s, end, radix); }
CRT_STANDIN double crt_strtod(const char* s, char** end) { return std::strtod(s, end); }
CRT_STANDIN double crt_atof(const char* s) { return std::atof(s); }
CRT_STANDIN const char* crt_getenv(const char* name) { return std::getenv(name); }
CRT_STANDIN void crt_qsort(void* base, size_t n, size_t size, int (*compare)(const void*, const void*)) {
  std::qsort(base, n, size, compare);
}
// Modules do not take over the host's signals: the request is refused quietly (SIG_DFL).
CRT_STANDIN void* crt_signal(int, void*) { return nullptr; }

// The "C" locale's character classes, EOF included.
CRT_STANDIN int crt_isspace(int c) { return c >= 0 && c < 128 && std::isspace(c) ? 8 : 0; }
CRT_STANDIN int crt_isdigit(int c) { return c >= '0' && c <= '9' ? 4 : 0; }
CRT_STANDIN int crt_isalpha(int c) { return c >= 0 && c < 128 && std::isalpha(c) ? 0x103 : 0; }
CRT_STANDIN int crt_isalnum(int c) { return c >= 0 && c < 128 && std::isalnum(c) ? 0x107 : 0; }
CRT_STANDIN int crt_isupper(int c) { return c >= 'A' && c <= 'Z' ? 1 : 0; }
CRT_STANDIN int crt_islower(int c) { return c >= 'a' && c <= 'z' ? 2 : 0; }
CRT_STANDIN int crt_isxdigit(int c) { return c >= 0 && c < 128 && std::isxdigit(c) ? 0x80 : 0; }
CRT_STANDIN int crt_tolower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
CRT_STANDIN int crt_toupper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Output. Formats go to glibc unchanged: the modules format numbers with the runtime's own
// printf and reach these only for the bytes; msvcrt-only conversions such as %I64d are not
// translated.
CRT_STANDIN size_t crt_fwrite(const void* data, size_t size, size_t count, void* file) {
  FILE* stream = host_stream(file);
  return stream == nullptr ? 0 : std::fwrite(data, size, count, stream);
}
CRT_STANDIN int crt_fputc(int c, void* file) {
  FILE* stream = host_stream(file);
  return stream == nullptr ? EOF : std::fputc(c, stream);
}
CRT_STANDIN int crt_putchar(int c) { return std::fputc(c, stdout); }
CRT_STANDIN int crt_fputs(const char* s, void* file) {
  FILE* stream = host_stream(file);
  return stream == nullptr ? EOF : std::fputs(s, stream);
}
CRT_STANDIN int crt_puts(const char* s) { return std::puts(s); }
CRT_STANDIN int crt_fflush(void* file) {
  if (file == nullptr) return std::fflush(nullptr);
  FILE* stream = host_stream(file);
  return stream == nullptr ? EOF : std::fflush(stream);
}
CRT_STANDIN int crt_vfprintf(void* file, const char* format, va_list args) {
  FILE* stream = host_stream(file);
  return stream == nullptr ? -1 : std::vfprintf(stream, format, args);
}
CRT_STANDIN int crt_fprintf(void* file, const char* format, ...) {
  FILE* stream = host_stream(file);
  if (stream == nullptr) return -1;
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(stream, format, args);
  va_end(args);
  return n;
}
CRT_STANDIN int crt_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vprintf(format, args);
  va_end(args);
  return n;
}
CRT_STANDIN int crt_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  return std::vsnprintf(buffer, size, format, args);
}
CRT_STANDIN int crt_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}
CRT_STANDIN int crt_sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsprintf(buffer, format, args);
  va_end(args);
  return n;
}
// msvcrt's _vsnprintf: fills up to `size` bytes, NUL only when it fits, -1 when truncated.
CRT_STANDIN int crt_underscore_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return -1;
  std::vector<char> text(static_cast<size_t>(n) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  if (static_cast<size_t>(n) < size) {
    std::memcpy(buffer, text.data(), static_cast<size_t>(n) + 1);
    return n;
  }
  if (size != 0) std::memcpy(buffer, text.data(), size);
  return static_cast<size_t>(n) == size ? n : -1;
}
CRT_STANDIN int crt_underscore_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = crt_underscore_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}
CRT_STANDIN int crt_read(int fd, void* buffer, unsigned size) {
  return static_cast<int>(read(fd, buffer, size));
}
CRT_STANDIN int crt_close(int fd) { return close(fd); }

struct StandIn {
  const char* dll;
  const char* name;
  void* address;
};

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

const StandIn stand_ins[] = {
    // KERNEL32.dll
    {"KERNEL32.dll", "CloseHandle", fn(k32_CloseHandle)},
    {"KERNEL32.dll", "CreateSemaphoreW", fn(k32_CreateSemaphoreW)},
    {"KERNEL32.dll", "DeleteCriticalSection", fn(k32_DeleteCriticalSection)},
    {"KERNEL32.dll", "EnterCriticalSection", fn(k32_EnterCriticalSection)},
    {"KERNEL32.dll", "FreeLibrary", fn(FreeLibrary)},
    {"KERNEL32.dll", "GetCurrentProcessId", fn(k32_GetCurrentProcessId)},
    {"KERNEL32.dll", "GetCurrentThreadId", fn(k32_GetCurrentThreadId)},
    {"KERNEL32.dll", "GetLastError", fn(k32_GetLastError)},
    {"KERNEL32.dll", "GetModuleHandleA", fn(k32_GetModuleHandleA)},
    {"KERNEL32.dll", "GetModuleHandleW", fn(k32_GetModuleHandleW)},
    {"KERNEL32.dll", "GetProcAddress", fn(GetProcAddress)},
    {"KERNEL32.dll", "InitializeCriticalSection", fn(k32_InitializeCriticalSection)},
    {"KERNEL32.dll", "IsDBCSLeadByteEx", fn(k32_IsDBCSLeadByteEx)},
    {"KERNEL32.dll", "LeaveCriticalSection", fn(k32_LeaveCriticalSection)},
    {"KERNEL32.dll", "LoadLibraryA", fn(LoadLibraryA)},
    {"KERNEL32.dll", "LoadLibraryW", fn(k32_LoadLibraryW)},
    {"KERNEL32.dll", "MultiByteToWideChar", fn(k32_MultiByteToWideChar)},
    {"KERNEL32.dll", "ReleaseSemaphore", fn(k32_ReleaseSemaphore)},
    {"KERNEL32.dll", "SetLastError", fn(k32_SetLastError)},
    {"KERNEL32.dll", "Sleep", fn(k32_Sleep)},
    {"KERNEL32.dll", "TlsAlloc", fn(k32_TlsAlloc)},
    {"KERNEL32.dll", "TlsFree", fn(k32_TlsFree)},
    {"KERNEL32.dll", "TlsGetValue", fn(k32_TlsGetValue)},
    {"KERNEL32.dll", "TlsSetValue", fn(k32_TlsSetValue)},
    {"KERNEL32.dll", "VirtualProtect", fn(k32_VirtualProtect)},
    {"KERNEL32.dll", "VirtualQuery", fn(k32_VirtualQuery)},
    {"KERNEL32.dll", "WaitForSingleObject", fn(k32_WaitForSingleObject)},
    {"KERNEL32.dll", "WideCharToMultiByte", fn(k32_WideCharToMultiByte)},
    // msvcrt.dll: data
    {"msvcrt.dll", "__mb_cur_max", &crt_mb_cur_max},
    {"msvcrt.dll", "_iob", crt_iob},
    {"msvcrt.dll", "_fmode", &crt_fmode},
    {"msvcrt.dll", "_commode", &crt_commode},
    // msvcrt.dll: functions
    {"msvcrt.dll", "___mb_cur_max_func", fn(crt_mb_cur_max_func)},
    {"msvcrt.dll", "__dllonexit", fn(crt_dllonexit)},
    {"msvcrt.dll", "__iob_func", fn(crt_iob_func)},
    {"msvcrt.dll", "__p___mb_cur_max", fn(crt_p_mb_cur_max)},
    {"msvcrt.dll", "__p__commode", fn(crt_p_commode)},
    {"msvcrt.dll", "__p__fmode", fn(crt_p_fmode)},
    {"msvcrt.dll", "_amsg_exit", fn(crt_amsg_exit)},
    {"msvcrt.dll", "_close", fn(crt_close)},
    {"msvcrt.dll", "_errno", fn(crt_errno)},
    {"msvcrt.dll", "_exit", fn(crt_underscore_exit)},
    {"msvcrt.dll", "_initterm", fn(crt_initterm)},
    {"msvcrt.dll", "_lock", fn(crt_lock)},
    {"msvcrt.dll", "_onexit", fn(crt_onexit)},
    {"msvcrt.dll", "_read", fn(crt_read)},
    {"msvcrt.dll", "_snprintf", fn(crt_underscore_snprintf)},
    {"msvcrt.dll", "_unlock", fn(crt_unlock)},
    {"msvcrt.dll", "_vsnprintf", fn(crt_underscore_vsnprintf)},
    {"msvcrt.dll", "abort", fn(crt_abort)},
    {"msvcrt.dll", "atexit", fn(crt_atexit)},
    {"msvcrt.dll", "atof", fn(crt_atof)},
    {"msvcrt.dll", "atoi", fn(crt_atoi)},
    {"msvcrt.dll", "atol", fn(crt_atol)},
    {"msvcrt.dll", "calloc", fn(crt_calloc)},
    {"msvcrt.dll", "exit", fn(crt_exit)},
    {"msvcrt.dll", "fflush", fn(crt_fflush)},
    {"msvcrt.dll", "fprintf", fn(crt_fprintf)},
    {"msvcrt.dll", "fputc", fn(crt_fputc)},
    {"msvcrt.dll", "fputs", fn(crt_fputs)},
    {"msvcrt.dll", "free", fn(crt_free)},
    {"msvcrt.dll", "fwrite", fn(crt_fwrite)},
    {"msvcrt.dll", "getenv", fn(crt_getenv)},
    {"msvcrt.dll", "isalnum", fn(crt_isalnum)},
    {"msvcrt.dll", "isalpha", fn(crt_isalpha)},
    {"msvcrt.dll", "isdigit", fn(crt_isdigit)},
    {"msvcrt.dll", "islower", fn(crt_islower)},
    {"msvcrt.dll", "isspace", fn(crt_isspace)},
    {"msvcrt.dll", "isupper", fn(crt_isupper)},
    {"msvcrt.dll", "isxdigit", fn(crt_isxdigit)},
    {"msvcrt.dll", "localeconv", fn(crt_localeconv)},
    {"msvcrt.dll", "malloc", fn(crt_malloc)},
    {"msvcrt.dll", "memchr", fn(crt_memchr)},
    {"msvcrt.dll", "memcmp", fn(crt_memcmp)},
    {"msvcrt.dll", "memcpy", fn(crt_memcpy)},
    {"msvcrt.dll", "memmove", fn(crt_memmove)},
    {"msvcrt.dll", "memset", fn(crt_memset)},
    {"msvcrt.dll", "printf", fn(crt_printf)},
    {"msvcrt.dll", "putchar", fn(crt_putchar)},
    {"msvcrt.dll", "puts", fn(crt_puts)},
    {"msvcrt.dll", "qsort", fn(crt_qsort)},
    {"msvcrt.dll", "realloc", fn(crt_realloc)},
    {"msvcrt.dll", "setlocale", fn(crt_setlocale)},
    {"msvcrt.dll", "signal", fn(crt_signal)},
    {"msvcrt.dll", "snprintf", fn(crt_snprintf)},
    {"msvcrt.dll", "sprintf", fn(crt_sprintf)},
    {"msvcrt.dll", "strcat", fn(crt_strcat)},
    {"msvcrt.dll", "strchr", fn(crt_strchr)},
    {"msvcrt.dll", "strcmp", fn(crt_strcmp)},
    {"msvcrt.dll", "strcpy", fn(crt_strcpy)},
    {"msvcrt.dll", "strerror", fn(crt_strerror)},
    {"msvcrt.dll", "strlen", fn(crt_strlen)},
    {"msvcrt.dll", "strncmp", fn(crt_strncmp)},
    {"msvcrt.dll", "strncpy", fn(crt_strncpy)},
    {"msvcrt.dll", "strrchr", fn(crt_strrchr)},
    {"msvcrt.dll", "strstr", fn(crt_strstr)},
    {"msvcrt.dll", "strtod", fn(crt_strtod)},
    {"msvcrt.dll", "strtol", fn(crt_strtol)},
    {"msvcrt.dll", "strtoul", fn(crt_strtoul)},
    {"msvcrt.dll", "tolower", fn(crt_tolower)},
    {"msvcrt.dll", "toupper", fn(crt_toupper)},
    {"msvcrt.dll", "vfprintf", fn(crt_vfprintf)},
    {"msvcrt.dll", "vsnprintf", fn(crt_vsnprintf)},
    {"msvcrt.dll", "wcslen", fn(crt_wcslen)},
};

void* find_stand_in(const std::string& dll, const std::string& name) {
  for (const StandIn& s : stand_ins) {
    if (strcasecmp(s.dll, dll.c_str()) == 0 && name == s.name) {
      return s.address;
    }
  }
  return nullptr;
}

bool known_dll(const std::string& dll) {
  return strcasecmp(dll.c_str(), "KERNEL32.dll") == 0 || strcasecmp(dll.c_str(), "msvcrt.dll") == 0;
}

// ---------------------------------------------------------------------------------------------

void PeImage::bind_imports() {
  const auto [rva, size] = directory(ImportDirectory);
  if (size == 0) {
    return;
  }
  constexpr uint32_t DescriptorSize = 20;
  for (uint32_t d = rva;; d += DescriptorSize) {
    if (!rva_range(d, DescriptorSize)) {
      fault("import directory runs past the end of the image");
    }
    const uint8_t* desc = base_ + d;
    const uint32_t lookup = load32(desc);
    const uint32_t name_rva = load32(desc + 12);
    const uint32_t bound = load32(desc + 16);
    if (name_rva == 0 && bound == 0) {
      break;
    }
    const std::string dll = image_string(name_rva, "an imported DLL name");
    if (!known_dll(dll)) {
      load_fault("imports from " + dll + ", which the host does not provide");
    }
    const uint32_t names = lookup != 0 ? lookup : bound;
    for (uint32_t i = 0;; ++i) {
      const uint64_t slot = static_cast<uint64_t>(names) + 4ull * i;
      const uint64_t target = static_cast<uint64_t>(bound) + 4ull * i;
      if (slot + 4 > image_size_ || target + 4 > image_size_) {
        fault("import table of " + dll + " runs past the end of the image");
      }
      const uint32_t entry = load32(base_ + slot);
      if (entry == 0) {
        break;
      }
      if (entry & 0x80000000u) {
        load_fault("imports " + dll + " ordinal " + std::to_string(entry & 0xFFFF) +
                   ", which the host does not provide");
      }
      const std::string function = image_string(entry + 2, "an imported function name");
      void* address = find_stand_in(dll, function);
      if (address == nullptr) {
        load_fault("imports " + dll + "!" + function + ", which the host does not provide");
      }
      store32(base_ + target, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
    }
  }
}

void PeImage::parse_exports() {
  const auto [rva, size] = directory(ExportDirectory);
  if (size == 0) {
    return;
  }
  if (size < 40) {
    fault("export directory too small");
  }
  const uint8_t* dir = base_ + rva;
  ordinal_base_ = load32(dir + 16);
  const uint32_t function_count = load32(dir + 20);
  const uint32_t name_count = load32(dir + 24);
  const uint32_t functions = load32(dir + 28);
  const uint32_t names = load32(dir + 32);
  const uint32_t ordinals = load32(dir + 36);
  if (function_count > 0x10000 || name_count > 0x10000) {
    fault("export table too large");
  }
  if (!rva_range(functions, 4ull * function_count) || !rva_range(names, 4ull * name_count) ||
      !rva_range(ordinals, 2ull * name_count)) {
    fault("export tables lie outside the image");
  }
  for (uint32_t i = 0; i < function_count; ++i) {
    const uint32_t target = load32(base_ + functions + 4 * i);
    if (target >= image_size_) {
      fault("export " + std::to_string(ordinal_base_ + i) + " points outside the image");
    }
    export_rvas_.push_back(target);
  }
  for (uint32_t i = 0; i < name_count; ++i) {
    const std::string name = image_string(load32(base_ + names + 4 * i), "an export name");
    const uint16_t index = load16(base_ + ordinals + 2 * i);
    if (index >= function_count) {
      fault("export " + name + " has no address");
    }
    export_names_.emplace(name, index);
  }
}

void PeImage::prepare_tls() {
  const auto [rva, size] = directory(TlsDirectory);
  if (size == 0) {
    return;
  }
  if (size < 24) {
    fault("TLS directory too small");
  }
  const uint8_t* dir = base_ + rva;
  const auto image_rva = [&](uint32_t va, uint64_t length, const char* what) {
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base_));
    const uint32_t offset = va - base;
    if (va < base || !rva_range(offset, length)) {
      fault(std::string("TLS ") + what + " lies outside the image");
    }
    return offset;
  };
  const uint32_t start = load32(dir);
  const uint32_t end = load32(dir + 4);
  const uint32_t index_va = load32(dir + 8);
  const uint32_t callbacks_va = load32(dir + 12);
  const uint32_t zero_fill = load32(dir + 16);
  if (end < start || zero_fill > MaxImageSize) {
    fault("bad TLS data range");
  }
  if (end > start) {
    const uint32_t data = image_rva(start, end - start, "data");
    tls_data_.assign(base_ + data, base_ + data + (end - start));
  }
  tls_data_.resize(tls_data_.size() + zero_fill, 0);
  if (index_va != 0) {
    const uint32_t index_rva = image_rva(index_va, 4, "index");
    int free_index = -1;
    for (uint32_t i = 0; i < ModuleTlsIndexCount && free_index < 0; ++i) {
      if (thread_block.module_tls[i] == nullptr) free_index = static_cast<int>(i);
    }
    if (free_index < 0) {
      load_fault("too many modules with thread-local data are loaded");
    }
    tls_index_ = free_index;
    if (tls_data_.empty()) tls_data_.assign(4, 0);  // a non-null block marks the index as taken
    thread_block.module_tls[tls_index_] = tls_data_.data();
    store32(base_ + index_rva, static_cast<uint32_t>(tls_index_));
  }
  if (callbacks_va != 0) {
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
      for (const Section& s : sections_) {
        if (callback_rva >= s.rva && callback_rva < s.rva + s.span && (s.characteristics & (SectionExecute | SectionCode))) {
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

bool PeImage::protect(size_t first_page, size_t pages, int prot) {
  if (first_page + pages > page_prot_.size()) {
    return false;
  }
  // The pages stay readable whatever the module asks for: the host reads exports, resources and
  // records from them, and contains() promises that a checked range can be read.
  if (mprotect(base_ + first_page * PageSize, pages * PageSize, prot | PROT_READ) != 0) {
    return false;
  }
  std::fill(page_prot_.begin() + static_cast<std::ptrdiff_t>(first_page),
            page_prot_.begin() + static_cast<std::ptrdiff_t>(first_page + pages), prot);
  return true;
}

void PeImage::apply_protections() {
  if (section_alignment_ < PageSize) {
    // Sections share pages: leave the whole image readable, writable and executable.
    if (!protect(0, page_prot_.size(), PROT_READ | PROT_WRITE | PROT_EXEC)) {
      load_fault(std::string("cannot set page protections: ") + std::strerror(errno));
    }
    return;
  }
  bool ok = protect(0, page_prot_.size(), PROT_READ);
  for (const Section& s : sections_) {
    const size_t pages = align_up(s.span, PageSize) / PageSize;
    ok = ok && protect(s.rva / PageSize, std::min(pages, page_prot_.size() - s.rva / PageSize),
                       section_protection(s.characteristics));
  }
  if (!ok) {
    load_fault(std::string("cannot set page protections: ") + std::strerror(errno));
  }
}

void PeImage::run_start_up() {
  for (uint32_t callback : tls_callbacks_) {
    reinterpret_cast<TlsCallback>(base_ + callback)(base_, DllProcessAttach, nullptr);
  }
  if (entry_rva_ == 0) {
    attached_ = true;
    return;
  }
  const auto entry = reinterpret_cast<EntryPoint>(base_ + entry_rva_);
  if (entry(base_, DllProcessAttach, nullptr) == 0) {
    // As Windows does: a refused attach is followed by a detach, then the image goes.
    entry(base_, DllProcessDetach, nullptr);
    for (uint32_t callback : tls_callbacks_) {
      reinterpret_cast<TlsCallback>(base_ + callback)(base_, DllProcessDetach, nullptr);
    }
    throw ModuleError(path_ + ": cannot load: its start-up code reported failure");
  }
  attached_ = true;
}

void PeImage::load() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    throw ModuleError(path_ + ": cannot open: " + std::strerror(errno));
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0 || static_cast<uint64_t>(length) > MaxFileSize) {
    throw ModuleError(path_ + ": cannot open: the file is unreadable or larger than 256 MiB");
  }
  std::vector<uint8_t> file(static_cast<size_t>(length));
  if (!in.read(reinterpret_cast<char*>(file.data()), length)) {
    throw ModuleError(path_ + ": cannot read the file");
  }
  parse_headers(file);
  install_thread_block(path_);
  map_image(file);
  relocate();
  bind_imports();
  parse_exports();
  prepare_tls();
  apply_protections();
  {
    std::lock_guard lock(registry_mutex);
    registry().push_back(this);
    registered_ = true;
  }
  run_start_up();
}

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
  std::vector<void (*)()> pending;
  {
    std::lock_guard lock(registry_mutex);
    auto& functions = exit_functions();
    for (auto it = functions.rbegin(); it != functions.rend(); ++it) {
      if (it->first == this) pending.push_back(it->second);
    }
    std::erase_if(functions, [this](const auto& f) { return f.first == this; });
  }
  if (attached_) {
    for (auto function : pending) function();
  }
  {
    std::lock_guard lock(registry_mutex);
    std::erase(registry(), this);
  }
  if (tls_index_ >= 0 && thread_block.module_tls[tls_index_] == tls_data_.data()) {
    thread_block.module_tls[tls_index_] = nullptr;
  }
  if (base_ != nullptr) {
    munmap(base_, mapped_size_);
  }
}

void* PeImage::export_address(uint32_t index) const {
  const uint32_t target = export_rvas_[index];
  const auto [rva, size] = directory(ExportDirectory);
  if (target == 0 || (target >= rva && target < rva + size)) {
    return nullptr;  // empty slot or forwarded to another DLL
  }
  return base_ + target;
}

void* PeImage::symbol(const char* name) {
  if (name == nullptr) return nullptr;
  const auto it = export_names_.find(name);
  return it == export_names_.end() ? nullptr : export_address(it->second);
}

void* PeImage::symbol_by_ordinal(uint16_t ordinal) {
  if (ordinal < ordinal_base_ || ordinal - ordinal_base_ >= export_rvas_.size()) return nullptr;
  return export_address(ordinal - ordinal_base_);
}

std::optional<std::vector<uint8_t>> PeImage::bitmap(uint32_t id) {
  const auto [rva, size] = directory(ResourceDirectory);
  if (size == 0 || id > 0xFFFF) {
    return std::nullopt;
  }
  const uint8_t* root = base_ + rva;
  const auto damaged = [&](const std::string& why) -> ModuleError {
    return ModuleError(path_ + ": damaged resource data: " + why);
  };
  // One directory level: the entry's value for `key` (or, with key < 0, for the preferred
  // language, else the first entry).
  const auto find = [&](uint32_t offset, int64_t key) -> std::optional<uint32_t> {
    if (static_cast<uint64_t>(offset) + 16 > size) throw damaged("directory lies outside the resources");
    const uint32_t named = load16(root + offset + 12);
    const uint32_t ids = load16(root + offset + 14);
    if (static_cast<uint64_t>(offset) + 16 + 8ull * (named + ids) > size) {
      throw damaged("directory entries lie outside the resources");
    }
    std::optional<uint32_t> first;
    for (uint32_t i = 0; i < named + ids; ++i) {
      const uint8_t* entry = root + offset + 16 + 8 * i;
      const uint32_t name = load32(entry);
      const uint32_t value = load32(entry + 4);
      if (!first) first = value;
      if (key >= 0 ? (!(name & 0x80000000u) && name == key) : name == LanguageEnglishUs) return value;
    }
    return key >= 0 ? std::nullopt : first;
  };
  const auto subdirectory = [&](uint32_t value) {
    if (!(value & 0x80000000u)) throw damaged("a directory entry points to data");
    return value & 0x7FFFFFFFu;
  };
  const auto types = find(0, ResourceTypeBitmap);
  if (!types) return std::nullopt;
  const auto names = find(subdirectory(*types), id);
  if (!names) return std::nullopt;
  const auto language = find(subdirectory(*names), -1);
  if (!language) return std::nullopt;
  if (*language & 0x80000000u) throw damaged("a language entry points to a directory");
  if (static_cast<uint64_t>(*language) + 16 > size) throw damaged("data entry lies outside the resources");
  const uint32_t data = load32(root + *language);
  const uint32_t length = load32(root + *language + 4);
  if (!rva_range(data, length)) throw damaged("bitmap data lies outside the image");
  return std::vector<uint8_t>(base_ + data, base_ + data + length);
}

bool PeImage::contains(const void* p, size_t size) const {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const auto b = reinterpret_cast<uintptr_t>(base_);
  return a >= b && a - b <= image_size_ && size <= image_size_ - (a - b);
}

bool PeImage::in_code(const void* p) const {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const auto b = reinterpret_cast<uintptr_t>(base_);
  if (a < b || a - b >= image_size_) return false;
  const auto offset = static_cast<uint32_t>(a - b);
  for (const Section& s : sections_) {
    if (offset >= s.rva && offset < s.rva + s.span && (s.characteristics & (SectionExecute | SectionCode))) {
      return true;
    }
  }
  return false;
}

PeImage* image_at(const void* p) {
  for (PeImage* image : registry()) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto b = reinterpret_cast<uintptr_t>(image->base());
    if (a >= b && a - b < image->mapped_size()) return image;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<ModuleImage> load_pe_module(const std::string& path) {
  auto image = std::make_unique<PeImage>(path);
  image->load();
  return image;
}

}  // namespace gaugehost

#endif
