// The allocation functions of the C library, wrapped: this program's definitions take the
// place of the library's for every caller in the process, modules included, and hand the work
// on to glibc's own entry points.
#include "alloc_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {
std::atomic<uint64_t> counted{0};
void count() { counted.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

namespace gaugebench {
uint64_t allocations() { return counted.load(std::memory_order_relaxed); }
}  // namespace gaugebench

extern "C" {

void* malloc(size_t size) {
  count();
  return __libc_malloc(size);
}

void* calloc(size_t count_, size_t size) {
  count();
  return __libc_calloc(count_, size);
}

void* realloc(void* block, size_t size) {
  count();
  return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return 22;  // EINVAL
  }
  count();
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr && size != 0) {
    return 12;  // ENOMEM
  }
  *out = block;
  return 0;
}

void free(void* block) { __libc_free(block); }

}  // extern "C"
