// How the C library hands freed memory back to the system.
#pragma once

#include <cstddef>

namespace util {

// Blocks of at least `bytes` are given their own pages and returned to the system as soon
// as they are freed, whichever thread made them: a bounded cache of large blocks then
// keeps the resident memory bounded too, instead of leaving freed blocks spread over the
// allocator's per-thread heaps. Does nothing where the C library has no such setting.
void return_freed_blocks_from(std::size_t bytes);

} // namespace util
