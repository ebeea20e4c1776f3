// The thread pool under the renderer: every index once, on as many threads as asked, and
// a stop from the polling thread that ends the handing out.
#include "util/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(parallel, every_index_runs_exactly_once)
{
    for (int threads : {1, 2, 3, 8, 64}) {
        for (int count : {0, 1, 5, 1000}) {
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            EXPECT_TRUE(run_parallel(count, threads, [&](int i) { runs[static_cast<size_t>(i)].fetch_add(1); }));
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i << " of " << count << " on " << threads;
        }
    }
}

TEST(parallel, uses_the_threads_it_is_given)
{
    // Each job waits until four threads are inside at once; on fewer it would never end.
    std::atomic<int> inside{0};
    std::mutex m;
    std::set<std::thread::id> ids;
    run_parallel(4, 4, [&](int) {
        {
            std::lock_guard<std::mutex> lock(m);
            ids.insert(std::this_thread::get_id());
        }
        inside.fetch_add(1);
        while (inside.load() < 4)
            std::this_thread::yield();
    });
    EXPECT_EQ(ids.size(), 4u);
}

TEST(parallel, poll_returning_false_stops_handing_out_indices)
{
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    auto job = [&](int) {
        started.fetch_add(1);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    int polls = 0;
    const bool completed = run_parallel(100, 2, job, [&] {
        ++polls;
        release.store(true);
        return false;
    }, 1);
    EXPECT_FALSE(completed);
    EXPECT_GE(polls, 1);
    // The two running jobs finish; none of the other 98 starts.
    EXPECT_LE(started.load(), 2);
}

TEST(parallel, poll_sees_the_end_once_all_is_done)
{
    int polls = 0;
    EXPECT_TRUE(run_parallel(3, 2, [](int) {}, [&] {
        ++polls;
        return true;
    }));
    EXPECT_GE(polls, 1);
    EXPECT_FALSE(run_parallel(3, 2, [](int) {}, [] { return false; }));
}

TEST(parallel, zero_asks_for_every_core)
{
    EXPECT_GE(thread_count(0), 1);
    EXPECT_EQ(thread_count(3), 3);
}

} // namespace
