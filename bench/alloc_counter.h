// Counts the heap allocations of the whole process (malloc, calloc, realloc, the aligned
// forms, and so operator new), so a benchmark can show that a loop allocates nothing.
#pragma once

#include <cstdint>

namespace gaugebench {

// Allocations since the program started.
uint64_t allocations();

}  // namespace gaugebench
