// The reader running out of memory part way: refused with its reason, nothing left behind.
// This program replaces the global allocator so that one chosen allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "map/map_file.h"
#include "tests/map/map_builder.h"

namespace {

long fail_at = -1;   // allocations from now until the failing one; -1 means never fail
long live_blocks = 0; // blocks handed out and not yet released

void* allocate(std::size_t size)
{
    if (fail_at >= 0 && fail_at-- == 0)
        return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p)
        ++live_blocks;
    return p;
}

void release(void* p)
{
    if (p) {
        --live_blocks;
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

namespace {

TEST(OutOfMemory, EveryFailingAllocationIsReportedAndThePartialMapReleased)
{
    const std::vector<uint8_t> bytes = encode_map(sample_map());
    long failures = 0;
    for (long n = 0;; ++n) {
        long before = live_blocks;
        map_error error = map_error::none;
        fail_at = n;
        map_data* map = parse_map(bytes.data(), bytes.size(), &error);
        bool failed = fail_at < 0; // the n-th allocation was reached and refused
        fail_at = -1;
        if (!failed) {
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(error, map_error::none);
            free_map(map);
            EXPECT_EQ(live_blocks, before);
            break;
        }
        ++failures;
        EXPECT_EQ(map, nullptr) << "allocation " << n;
        EXPECT_EQ(error, map_error::out_of_memory) << "allocation " << n;
        EXPECT_EQ(live_blocks, before) << "blocks left behind after allocation " << n << " failed";
    }
    // The sample has a map, lists in all thirteen places and rows with entries.
    EXPECT_GT(failures, 13);
}

} // namespace
