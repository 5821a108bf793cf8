/*
 * Gives the calling thread a zeroed Windows-style thread block in thread-local storage, fills in
 * the fields the header names, registers the block with the kernel as a 32-bit data segment
 * through set_thread_area and loads that segment's selector into %fs. Every later field access
 * through teb_word reaches the calling thread's own block.
 */
#include "runtime/pe_thread_block.h"

#if !defined(_WIN32)

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"

namespace gaugehost {
namespace {

struct alignas(16) ThreadBlock {
  uint8_t teb[TebSize];
  void* module_tls[ModuleTlsIndexCount];
  bool installed;
};
// Each thread has its own copy, and installed starts false because thread_local objects are
// zero-initialized.
thread_local ThreadBlock thread_block;
alignas(16) uint8_t process_block[0x1000];  // the PEB: zero, present for code that follows +0x30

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

}  // namespace

void install_thread_block(const std::string& path) {
  ThreadBlock& block = thread_block;
  // A later call on the same thread returns at once and keeps the fields and %fs set by the first
  // call.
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
  // If the stack could not be queried, the base is made non-zero from the block's own address.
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
  // On success the kernel writes the entry it chose back into desc.entry_number, and the selector
  // below is built from it.
  if (syscall(SYS_set_thread_area, &desc) != 0) {
    throw ModuleError(path + ": cannot set up the Windows thread block (set_thread_area: " +
                      std::strerror(errno) + ")");
  }
  // The selector is the descriptor index times 8, with table bit 0 (GDT) and privilege level 3;
  // for example, entry 12 gives 0x63.
  const auto selector = static_cast<uint16_t>((desc.entry_number << 3) | 3);
  asm volatile("movw %0, %%fs" : : "r"(selector) : "memory");
  // Set only once %fs is loaded, so a throw above leaves the thread free to try again.
  block.installed = true;
}

bool thread_block_installed() { return thread_block.installed; }
uint32_t& teb_word(size_t offset) { return *reinterpret_cast<uint32_t*>(thread_block.teb + offset); }
void*& module_tls_block(uint32_t index) { return thread_block.module_tls[index]; }

}  // namespace gaugehost

#endif
