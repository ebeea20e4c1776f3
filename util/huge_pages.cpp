#include "util/huge_pages.h"

#include "util/platform.h"

namespace util {

void advise_huge_pages(void* p, uint64_t bytes)
{
    platform::advise_huge_pages(p, static_cast<std::size_t>(bytes));
}

} // namespace util
