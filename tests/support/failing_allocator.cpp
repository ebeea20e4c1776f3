#include "tests/support/failing_allocator.h"

#include <cstdlib>
#include <new>

long allocation_fail_at = -1;
long live_allocations = 0;

namespace {

void* allocate(std::size_t size)
{
    if (allocation_fail_at >= 0 && allocation_fail_at-- == 0)
        return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p)
        ++live_allocations;
    return p;
}

void release(void* p)
{
    if (p) {
        --live_allocations;
        std::free(p);
    }
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
