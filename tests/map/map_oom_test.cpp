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

TEST(OutOfMemory, EveryFailingAllocationIsReportedAndThePartialMapReleased)
{
    const std::vector<uint8_t> bytes = encode_map(sample_map());
    long failures = 0;
    for (long n = 0;; ++n) {
        long before = live_allocations;
        map_error error = map_error::none;
        allocation_fail_at = n;
        map_data* map = parse_map(bytes.data(), bytes.size(), &error);
        bool failed = allocation_fail_at < 0; // the n-th allocation was reached and refused
        allocation_fail_at = -1;
        if (!failed) {
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(error, map_error::none);
            free_map(map);
            EXPECT_EQ(live_allocations, before);
            break;
        }
        ++failures;
        EXPECT_EQ(map, nullptr) << "allocation " << n;
        EXPECT_EQ(error, map_error::out_of_memory) << "allocation " << n;
        EXPECT_EQ(live_allocations, before) << "blocks left behind after allocation " << n << " failed";
    }
    // The sample has a map, lists in all thirteen places and rows with entries.
    EXPECT_GT(failures, 13);
}

} // namespace
