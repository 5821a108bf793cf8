// The KERNEL32.dll functions that .gau modules import, as the Linux host provides them: critical
// sections, last error, thread-local slots, semaphores, code-page conversion, and memory queries
// and protection for the pages of loaded images. The host runs module code on one thread, so
// none of them has to wait for another.
#if !defined(_WIN32)

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/abi/os_library.h"
#include "runtime/pe_standins.h"
#include "runtime/pe_thread_block.h"

namespace gaugehost {
namespace {

// Maps PROT_* bits to the PAGE_* value that VirtualQuery and VirtualProtect report. Execute is
// checked first, so PROT_READ|PROT_EXEC gives 0x20, and write without read still reports 0x04.
uint32_t windows_protection(int prot) {
  const bool r = prot & PROT_READ, w = prot & PROT_WRITE, x = prot & PROT_EXEC;
  if (x) return w ? 0x40 : (r ? 0x20 : 0x10);  // EXECUTE_READWRITE, EXECUTE_READ, EXECUTE
  if (w) return 0x04;                          // READWRITE
  if (r) return 0x02;                          // READONLY
  return 0x01;                                 // NOACCESS
}

int posix_protection(uint32_t protect) {
  // Only the low byte is examined, so bits above it do not affect the result. 0x08 and 0x80 get
  // the same access as 0x04 and 0x40, and any other value yields -1, which VirtualProtect turns
  // into ERROR_INVALID_PARAMETER.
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

// KERNEL32: critical sections. The host runs module code on one thread; the runtime still
// initialises, enters and deletes its sections, so these only have to accept the calls.
WINAPI_STANDIN void k32_InitializeCriticalSection(void* section) {
  if (section != nullptr) std::memset(section, 0, 24);  // sizeof(CRITICAL_SECTION)
}
WINAPI_STANDIN void k32_EnterCriticalSection(void*) {}
WINAPI_STANDIN void k32_LeaveCriticalSection(void*) {}
WINAPI_STANDIN void k32_DeleteCriticalSection(void*) {}

WINAPI_STANDIN uint32_t k32_GetLastError() { return last_error(); }
WINAPI_STANDIN void k32_SetLastError(uint32_t code) { set_last_error(code); }
WINAPI_STANDIN uint32_t k32_GetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
WINAPI_STANDIN uint32_t k32_GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }
// Milliseconds become microseconds, so Sleep(250) sleeps 250000 µs; the product is taken in
// useconds_t after the cast.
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
  // Narrows UTF-16 to ASCII, turning each unit at or above 0x80 into '?', and stops at the
  // terminator or after 1024 units. A null name is passed on as null.
  for (size_t i = 0; name != nullptr && name[i] != 0 && i < 1024; ++i) {
    narrow += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  }
  return LoadLibraryA(name == nullptr ? nullptr : narrow.c_str());
}

// Thread-local slots: TlsAlloc's values live in the thread block, where inline code finds them.
bool tls_slot_used[TlsSlotCount];
WINAPI_STANDIN uint32_t k32_TlsAlloc() {
  // Hands out the lowest free index. The flags are shared by every thread, but only the calling
  // thread's slot is cleared, so that thread reads null from a fresh index.
  for (uint32_t i = 0; i < TlsSlotCount; ++i) {
    if (!tls_slot_used[i]) {
      tls_slot_used[i] = true;
      if (thread_block_installed()) teb_word(TebTlsSlots + 4 * i) = 0;
      return i;
    }
  }
  set_last_error(8);  // ERROR_NOT_ENOUGH_MEMORY
  return 0xFFFFFFFF;  // TLS_OUT_OF_INDEXES
}
WINAPI_STANDIN int k32_TlsFree(uint32_t index) {
  // Freeing an index that is out of range or not allocated fails. The stored value stays in the
  // thread block until TlsAlloc hands the index out again and clears it.
  if (index >= TlsSlotCount || !tls_slot_used[index]) {
    set_last_error(87);  // ERROR_INVALID_PARAMETER
    return 0;
  }
  tls_slot_used[index] = false;
  return 1;
}
WINAPI_STANDIN void* k32_TlsGetValue(uint32_t index) {
  if (index >= TlsSlotCount || !thread_block_installed()) {
    set_last_error(index >= TlsSlotCount ? 87 : 0);
    return nullptr;
  }
  // Success clears the last error, so a caller can tell a stored null from a failure. Without a
  // thread block, the call returns null with the error also 0.
  set_last_error(0);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(teb_word(TebTlsSlots + 4 * index)));
}
WINAPI_STANDIN int k32_TlsSetValue(uint32_t index, void* value) {
  if (index >= TlsSlotCount || !thread_block_installed()) {
    set_last_error(87);
    return 0;
  }
  // Slots are 32-bit words at TebTlsSlots + 4 * index, so only the low 32 bits of the pointer are
  // kept.
  teb_word(TebTlsSlots + 4 * index) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  return 1;
}

// Semaphores (the runtime's thread support creates them for contended locks): a count, and a
// wait that never blocks, since nothing else could release it.
struct Semaphore {
  int32_t count;
  int32_t maximum;
};
// Holds every live semaphore. A handle is the Semaphore's own address, and a value counts as a
// valid handle only while it is in this list.
std::vector<Semaphore*>& semaphores() {
  static std::vector<Semaphore*> all;
  return all;
}
bool is_semaphore(void* handle) {
  const auto& all = semaphores();
  return std::find(all.begin(), all.end(), handle) != all.end();
}
WINAPI_STANDIN void* k32_CreateSemaphoreW(void*, int32_t initial, int32_t maximum, const char16_t*) {
  // Requires 0 <= initial <= maximum and maximum > 0. The attributes and name are ignored, so each
  // call makes a new, unnamed semaphore.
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
  // Written as a subtraction so that count + release cannot overflow. With count 1 and maximum 1,
  // releasing 1 tests 1 > 0 and fails with nothing changed.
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
  // The timeout is ignored: a positive count is taken at once, and otherwise the call returns
  // straight away.
  if (s->count > 0) {
    --s->count;
    return 0;  // WAIT_OBJECT_0
  }
  return 0x102;  // WAIT_TIMEOUT: a single-threaded host has no one to signal it
}
// Only semaphore handles can be closed. Closing frees the object, so a later call with the same
// handle fails with ERROR_INVALID_HANDLE.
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
  // A source length of 0 or below -1, or a negative target length, fails; a source length of -1
  // means a NUL-terminated source.
  if (source == nullptr || target_length < 0 || source_length == 0 || source_length < -1) {
    set_last_error(87);
    return 0;
  }
  // With -1 the terminator is counted, so it is converted and the result includes it: "ab" gives
  // 3.
  const size_t length = source_length == -1 ? std::strlen(source) + 1 : static_cast<size_t>(source_length);
  std::u16string out;
  const auto* s = reinterpret_cast<const uint8_t*>(source);
  for (size_t i = 0; i < length;) {
    uint32_t c = s[i++];
    if (code_page == CodePageUtf8 && c >= 0x80) {
      // The lead byte gives the number of continuation bytes. A byte in 0x80-0xBF cannot lead, and
      // a sequence running past the end is cut short; both give U+FFFD for that one byte, and
      // conversion goes on with the next byte.
      const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
      if (extra < 0 || i + extra > length) {
        c = 0xFFFD;
      } else {
        // Keeps the lead byte's payload bits, then adds six bits per continuation byte: C3 A9
        // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        c &= 0x3F >> extra;
        for (int k = 0; k < extra; ++k) c = (c << 6) | (s[i++] & 0x3F);
      }
    }
    // Code points above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives 0xD83D and then 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  // A target length of 0 asks only for the size, and target is not touched; otherwise the result
  // is copied whole or not at all.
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
    // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. An unpaired surrogate is encoded as it stands.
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
      // Other code pages keep values below 0x100 as single bytes. The rest are replaced with the
      // first byte of default_char, or with '?' when default_char is null.
      out += static_cast<char>(c);
    } else {
      out += default_char != nullptr ? *default_char : '?';
      defaulted = true;
    }
  }
  // Set before the size and buffer checks, so it is reported for size queries and failed calls
  // too.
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
  // The 32-bit layout of MEMORY_BASIC_INFORMATION, seven 32-bit fields, as the assertion below
  // checks.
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
  // The lock stays held while the image's pages are read, so the image cannot be unregistered in
  // the meantime.
  std::lock_guard lock(image_registry_mutex());
  MappedImage* image = image_at(address);
  if (image == nullptr) {
    set_last_error(87);
    return 0;
  }
  // The region starts at the queried page and runs forward while the protection stays the same.
  // With pages 1 to 3 alike and page 4 different, a query at base + 0x1234 reports base + 0x1000
  // and 0x3000 bytes.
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
  // The protection is converted before any lookup; an unknown value or a null old_protect fails
  // with ERROR_INVALID_PARAMETER.
  if (prot < 0 || old_protect == nullptr) {
    set_last_error(87);
    return 0;
  }
  std::lock_guard lock(image_registry_mutex());
  MappedImage* image = image_at(address);
  const auto* p = static_cast<uint8_t*>(address);
  // The range must end inside the image. Comparing size with the room left after p keeps p + size
  // from wrapping.
  if (image == nullptr || size > image->mapped_size() - static_cast<size_t>(p - image->base())) {
    set_last_error(487);  // ERROR_INVALID_ADDRESS: modules change only their own pages
    return 0;
  }
  const size_t first = static_cast<size_t>(p - image->base()) / PageSize;
  // Covers every page the range touches, with a size of 0 counted as one byte: offset 0xFFF with
  // size 2 gives pages 0 and 1.
  const size_t end = align_up(static_cast<size_t>(p - image->base()) + std::max<uint32_t>(size, 1), PageSize) / PageSize;
  *old_protect = windows_protection(image->page_protection(first));
  // old_protect has already been written from the first page's protection alone, and it keeps that
  // value even when the change then fails.
  if (!image->protect(first, end - first, prot)) {
    set_last_error(487);
    return 0;
  }
  return 1;
}

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

// Searched linearly by find_stand_in, so the order of entries does not matter. FreeLibrary,
// GetProcAddress and LoadLibraryA are bound to the host's own functions of those names.
const StandIn stand_ins[] = {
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
};

}  // namespace

std::span<const StandIn> kernel32_stand_ins() { return stand_ins; }

}  // namespace gaugehost

#endif
