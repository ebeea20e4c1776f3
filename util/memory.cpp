#include "util/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace util {

void return_freed_blocks_from(std::size_t bytes)
{
#if defined(__GLIBC__)
    // A fixed threshold also stops glibc raising it after each free of a mapped block,
    // which would send the next ones back into the heaps.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
#else
    static_cast<void>(bytes);
#endif
}

} // namespace util
