// The reader running out of memory part way: refused with its reason, nothing left behind.
// The program links the failing allocator, so that one chosen allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "map/map_file.h"
#include "tests/map/map_builder.h"
#include "tests/support/failing_allocator.h"

namespace {

TEST(out_of_memory, EveryFailingAllocationIsReportedAndThePartialMapReleased)
{
    const std::vector<uint8_t> bytes = encode_map(sample_map());
    long failures = 0;
    for (long n = 0;; ++n) {
        long before = live_allocations;
        allocation_fail_at = n;
        auto map = std::make_optional(parse_map(bytes.data(), bytes.size()));
        bool failed = allocation_fail_at < 0; // the n-th allocation was reached and refused
        allocation_fail_at = -1;
        if (!failed) {
            ASSERT_TRUE(*map) << map->err().why;
            map.reset();
            EXPECT_EQ(live_allocations, before);
            break;
        }
        ++failures;
        ASSERT_FALSE(*map) << "allocation " << n;
        EXPECT_EQ(map->err().kind, util::error_kind::out_of_memory) << "allocation " << n;
        EXPECT_EQ(map->err().why, "out of memory") << "allocation " << n;
        map.reset();
        EXPECT_EQ(live_allocations, before) << "blocks left behind after allocation " << n << " failed";
    }
    // The sample has a map, lists in all thirteen places and rows with entries.
    EXPECT_GT(failures, 13);
}

} // namespace
