#include "util/huge_pages.h"

#include <sys/mman.h>

namespace util {

void advise_huge_pages(void* p, uint64_t bytes)
{
    const uintptr_t page = uintptr_t{2} << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t last = (start + bytes) & ~(page - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace util
