// The ordered writer: steps put in any order from many threads run in index order on one
// thread, with no more than its capacity outstanding; a failure, an exception or a cancel
// stops it, and what comes after is dropped unrun.
#include "util/ordered_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/parallel.h"

namespace {

struct order_case {
    int items;
    std::size_t capacity;
    int producers;
};

std::string case_name(const testing::TestParamInfo<order_case>& info)
{
    return std::to_string(info.param.items) + "_items_capacity_" + std::to_string(info.param.capacity) + "_on_" +
           std::to_string(info.param.producers) + "_threads";
}

class ordered_writer_order : public testing::TestWithParam<order_case> {};

TEST_P(ordered_writer_order, steps_run_in_index_order_on_one_thread_within_capacity)
{
    const order_case c = GetParam();
    util::ordered_writer writer(c.capacity);
    util::thread_pool pool(c.producers);
    std::vector<int> seen;              // on the writer's thread only
    std::set<std::thread::id> threads;  // likewise
    std::atomic<int> ran{0};
    std::atomic<int> outstanding{0}, most{0};
    std::atomic<bool> early{false};
    std::mt19937 random(42);
    for (int k = 0; k < c.items;) {
        // A group reserved in order, then made by the pool in any order; no larger than the
        // capacity, or the last reserve would wait for a step not yet put.
        const int group = std::min<int>({c.items - k, 1 + static_cast<int>(random() % 7), static_cast<int>(c.capacity)});
        std::vector<std::uint64_t> indices;
        for (int g = 0; g < group; ++g) {
            auto index = writer.reserve();
            ASSERT_TRUE(index) << index.err().text();
            ASSERT_EQ(*index, static_cast<std::uint64_t>(k + g));
            // Index k comes only once k - capacity is done: a ring of capacity buffers is safe.
            if (static_cast<std::int64_t>(*index) - static_cast<std::int64_t>(c.capacity) >= ran.load())
                early = true;
            const int now = outstanding.fetch_add(1) + 1;
            int m = most.load();
            while (now > m && !most.compare_exchange_weak(m, now)) {
            }
            indices.push_back(*index);
        }
        std::shuffle(indices.begin(), indices.end(), random);
        pool.run(group, [&](int g) {
            const std::uint64_t i = indices[static_cast<size_t>(g)];
            writer.put(i, [&, i]() -> util::result<void> {
                seen.push_back(static_cast<int>(i));
                threads.insert(std::this_thread::get_id());
                outstanding.fetch_sub(1);
                ran.fetch_add(1);
                return {};
            });
        });
        k += group;
    }
    ASSERT_TRUE(writer.finish());
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.items));
    for (int i = 0; i < c.items; ++i)
        ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_LE(most.load(), static_cast<int>(c.capacity));
    EXPECT_FALSE(early);
    if (c.items > 0) {
        EXPECT_EQ(threads.size(), 1u);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, ordered_writer_order,
                         testing::Values(order_case{0, 3, 2}, order_case{1, 1, 1}, order_case{1000, 1, 4},
                                         order_case{1000, 3, 4}, order_case{5000, 16, 8}),
                         case_name);

TEST(ordered_writer, a_failed_step_stops_the_rest_and_is_the_answer)
{
    util::ordered_writer writer(4);
    std::vector<int> ran;
    int reserved = 0;
    for (int k = 0; k < 100; ++k) {
        auto index = writer.reserve();
        if (!index) {
            EXPECT_EQ(index.err().what, "Can't write the file");
            break;
        }
        ++reserved;
        const int i = static_cast<int>(*index);
        writer.put(*index, [&, i]() -> util::result<void> {
            ran.push_back(i);
            if (i == 5)
                return util::error{"Can't write the file", "No space left on device"};
            return {};
        });
    }
    util::result<void> done = writer.finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.err().text(), "Can't write the file\nNo space left on device");
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Reserving stopped within the capacity past the failure.
    EXPECT_LE(reserved, 5 + 1 + 4);
}

TEST(ordered_writer, a_step_that_throws_stops_the_writer_and_finish_throws_it)
{
    util::ordered_writer writer(3);
    std::atomic<int> ran{0};
    std::vector<std::uint64_t> held;
    for (int k = 0; k < 3; ++k) {
        auto index = writer.reserve();
        ASSERT_TRUE(index);
        held.push_back(*index);
    }
    for (int k = 0; k < 3; ++k) {
        writer.put(held[static_cast<size_t>(k)], [&, k]() -> util::result<void> {
            ran.fetch_add(1);
            if (k == 0)
                throw std::runtime_error("step 0");
            return {};
        });
    }
    EXPECT_THROW(
        {
            try {
                static_cast<void>(writer.finish());
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "step 0");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(writer.reserve());
}

TEST(ordered_writer, cancel_drops_what_has_not_begun)
{
    util::ordered_writer writer(8);
    std::atomic<int> ran{0};
    std::vector<std::uint64_t> held;
    for (int k = 0; k < 8; ++k)
        held.push_back(*writer.reserve());
    // Index 0 is put last: nothing can run before the cancel.
    for (int k = 7; k >= 1; --k)
        writer.put(held[static_cast<size_t>(k)], [&]() -> util::result<void> {
            ran.fetch_add(1);
            return {};
        });
    writer.cancel();
    writer.put(held[0], [&]() -> util::result<void> {
        ran.fetch_add(1);
        return {};
    });
    util::result<void> done = writer.finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.err().what, "Cancelled");
    EXPECT_EQ(done.err().kind, util::error_kind::cancelled);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(writer.reserve());
}

TEST(ordered_writer, going_away_unfinished_waits_for_the_steps_in_flight)
{
    // Producers still putting while the writer is destroyed: it waits for every reserved
    // index, runs none of them after the cancel, and the producers' steps never dangle.
    // The producers put only once the cancel is made, however slowly this thread gets there.
    std::atomic<int> ran{0};
    std::latch cancelled(1);
    std::vector<std::thread> producers;
    {
        util::ordered_writer writer(16);
        for (int k = 0; k < 16; ++k) {
            const std::uint64_t i = *writer.reserve();
            producers.emplace_back([&, i] {
                cancelled.wait();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                writer.put(i, [&]() -> util::result<void> {
                    ran.fetch_add(1);
                    return {};
                });
            });
        }
        writer.cancel();
        cancelled.count_down();
    }
    for (std::thread& t : producers)
        t.join();
    EXPECT_EQ(ran.load(), 0);
}

TEST(ordered_writer, nothing_reserved_finishes_at_once_and_empty_steps_are_allowed)
{
    {
        util::ordered_writer writer(1);
        EXPECT_TRUE(writer.finish());
    }
    util::ordered_writer writer(1);
    for (int k = 0; k < 10; ++k)
        writer.put(*writer.reserve(), {});
    EXPECT_TRUE(writer.finish());
}

} // namespace
