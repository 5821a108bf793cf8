// Counts the heap allocations the calling thread makes while a HeapAllocations is alive, for
// tests that hold a path of the host to allocating nothing (drawing a frame). The count comes from
// AddressSanitizer's allocation hook, which sees every malloc, calloc, realloc and operator new
// of the process; the core tests always run under it (with clang), and a build without it has
// no count (counting() is false). Only the thread that made the counter is counted, so threads
// other tests left running do not add to it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define GAUGE_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAUGE_TESTS_UNDER_ASAN 1
#endif
#endif

#if defined(GAUGE_TESTS_UNDER_ASAN) && __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define GAUGE_TESTS_COUNT_ALLOCATIONS 1
#endif

namespace gaugehost {

class HeapAllocations {
 public:
  // [one thread, the one that counts] Counting starts here.
  HeapAllocations() {
#ifdef GAUGE_TESTS_COUNT_ALLOCATIONS
    // Installed once for the process: the sanitizer takes only a few hooks and never removes one.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) != 0;
    installed_ = installed;
#endif
    outer_ = counter();
    counter() = &count_;
  }
  ~HeapAllocations() { counter() = outer_; }
  HeapAllocations(const HeapAllocations&) = delete;
  HeapAllocations& operator=(const HeapAllocations&) = delete;

  // Whether this build counts at all.
  bool counting() const { return installed_; }
  // Allocations of this thread since the counter was made.
  uint64_t count() const { return count_; }

 private:
  // The counter of this thread's innermost HeapAllocations, or none. A plain thread-local pointer:
  // the hook runs inside the allocator and must not allocate itself.
  static uint64_t*& counter() {
    static thread_local uint64_t* current = nullptr;
    return current;
  }
  static void on_malloc(const volatile void*, std::size_t) {
    if (uint64_t* c = counter()) ++*c;
  }
  static void on_free(const volatile void*) {}

  bool installed_ = false;
  uint64_t count_ = 0;
  uint64_t* outer_ = nullptr;
};

}  // namespace gaugehost
