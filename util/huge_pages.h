// Asking the system to back a large block with huge pages, where it can.
#pragma once

#include <cstdint>

namespace util {

// A block touched once, page by page: in 2 MiB pages the system takes a fault per 512 of
// the small ones. Only the whole huge pages inside [p, p + bytes) are advised; a system
// without them ignores the advice.
void advise_huge_pages(void* p, uint64_t bytes);

} // namespace util
