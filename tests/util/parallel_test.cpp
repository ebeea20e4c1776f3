// The lasting thread pool: every index once, on the workers it has, a stop from the polling
// thread that ends the handing out, exceptions carried back to the caller, nested calls,
// posted tasks, and the core count taken from the CPU affinity mask.
#include "util/parallel.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "util/ordered_writer.h"
#include "util/shared_mutex.h"

namespace {

TEST(parallel, every_index_runs_exactly_once)
{
    // 0 workers: every job on the caller. Far more jobs than threads, and none at all.
    for (int threads : {0, 1, 2, 3, 8, 64}) {
        util::thread_pool pool(threads);
        for (int count : {0, 1, 5, 1000, 20000}) {
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            EXPECT_TRUE(pool.run(count, [&](int i) { runs[static_cast<size_t>(i)].fetch_add(1); }));
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i << " of " << count << " on " << threads;
        }
    }
}

TEST(parallel, uses_the_threads_it_is_given)
{
    // Each job waits until four threads are inside at once; on fewer it would never end.
    util::thread_pool pool(4);
    EXPECT_EQ(pool.size(), 4);
    std::atomic<int> inside{0};
    std::mutex m;
    std::set<std::thread::id> ids;
    pool.run(4, [&](int) {
        {
            std::lock_guard<std::mutex> lock(m);
            ids.insert(std::this_thread::get_id());
        }
        inside.fetch_add(1);
        while (inside.load() < 4)
            std::this_thread::yield();
    });
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(parallel, the_same_threads_serve_every_call)
{
    // A pool that lasts: a hundred calls see no thread but its three workers.
    util::thread_pool pool(3);
    std::mutex m;
    std::set<std::thread::id> ids;
    for (int call = 0; call < 100; ++call)
        pool.run(16, [&](int) {
            std::lock_guard<std::mutex> lock(m);
            ids.insert(std::this_thread::get_id());
        });
    EXPECT_LE(ids.size(), 3u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(parallel, poll_returning_false_stops_handing_out_indices)
{
    util::thread_pool pool(2);
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    auto job = [&](int) {
        started.fetch_add(1);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    int polls = 0;
    const bool completed = pool.run(100, job, [&] {
        ++polls;
        release.store(true);
        return false;
    }, 1);
    EXPECT_FALSE(completed);
    EXPECT_GE(polls, 1);
    // The two running jobs finish; none of the other 98 starts.
    EXPECT_LE(started.load(), 2);
    // The pool still serves the next call in full.
    std::atomic<int> all{0};
    EXPECT_TRUE(pool.run(50, [&](int) { all.fetch_add(1); }));
    EXPECT_EQ(all.load(), 50);
}

TEST(parallel, poll_runs_on_the_calling_thread_and_sees_the_end)
{
    for (int threads : {0, 2}) {
        util::thread_pool pool(threads);
        int polls = 0;
        const std::thread::id caller = std::this_thread::get_id();
        bool elsewhere = false;
        EXPECT_TRUE(pool.run(3, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, [&] {
            ++polls;
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            return true;
        }, 1));
        EXPECT_GE(polls, 1);
        EXPECT_FALSE(elsewhere);
        EXPECT_FALSE(pool.run(3, [](int) {}, [] { return false; }));
        EXPECT_FALSE(pool.run(0, [](int) {}, [] { return false; }));
    }
}

TEST(parallel, a_job_that_throws_stops_the_call_and_the_exception_reaches_the_caller)
{
    for (int threads : {0, 1, 4}) {
        util::thread_pool pool(threads);
        std::atomic<int> ran{0};
        auto job = [&](int i) {
            ran.fetch_add(1);
            if (i == 3)
                throw std::runtime_error("job 3");
        };
        try {
            pool.run(100000, job);
            ADD_FAILURE() << "no exception on " << threads;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "job 3");
        }
        // Handing out stopped soon after the throw; the pool keeps serving.
        EXPECT_LT(ran.load(), 100000);
        std::atomic<int> all{0};
        EXPECT_TRUE(pool.run(64, [&](int) { all.fetch_add(1); }));
        EXPECT_EQ(all.load(), 64);
    }
}

TEST(parallel, a_job_may_run_more_jobs_on_the_same_pool)
{
    // Every worker busy with an outer job that waits for inner ones: they must not starve.
    util::thread_pool pool(2);
    std::atomic<int> inner{0};
    EXPECT_TRUE(pool.run(8, [&](int) { pool.run(50, [&](int) { inner.fetch_add(1); }); }));
    EXPECT_EQ(inner.load(), 8 * 50);
}

TEST(parallel, calls_from_many_threads_at_once_each_get_their_jobs)
{
    util::thread_pool pool(3);
    std::vector<std::thread> callers;
    std::vector<std::atomic<int>> sums(6);
    for (int c = 0; c < 6; ++c)
        callers.emplace_back([&, c] {
            for (int k = 0; k < 20; ++k)
                pool.run(100, [&](int i) { sums[static_cast<size_t>(c)].fetch_add(i); });
        });
    for (std::thread& t : callers)
        t.join();
    for (auto& s : sums)
        EXPECT_EQ(s.load(), 20 * 4950);
}

TEST(parallel, posted_tasks_all_run_before_the_pool_goes)
{
    for (int threads : {0, 1, 5}) {
        std::atomic<int> ran{0};
        {
            util::thread_pool pool(threads);
            for (int i = 0; i < 1000; ++i)
                pool.post([&] { ran.fetch_add(1); });
        }
        EXPECT_EQ(ran.load(), 1000) << threads;
    }
}

TEST(parallel, start_gives_exactly_the_threads_asked_for)
{
    auto pool = util::thread_pool::start(5);
    ASSERT_TRUE(pool) << pool.err().text();
    EXPECT_EQ((*pool)->size(), 5);
    auto every = util::thread_pool::start(0);
    ASSERT_TRUE(every) << every.err().text();
    EXPECT_EQ((*every)->size(), util::available_cores());
}

// What a caller hands down when the work must stay on its own thread: every job in
// order, nested calls and posted tasks too, each done before the call returns.
TEST(parallel, a_pool_of_no_workers_runs_everything_on_the_caller_in_order)
{
    util::thread_pool pool(0);
    EXPECT_EQ(pool.size(), 1);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> order;
    bool elsewhere = false;
    EXPECT_TRUE(pool.run(6, [&](int i) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        order.push_back(i * 10);
        EXPECT_TRUE(pool.run(2, [&](int j) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            order.push_back(i * 10 + 1 + j);
        }));
    }));
    const std::vector<int> expected = {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
    EXPECT_EQ(order, expected);
    int posted = 0;
    pool.post([&] {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        ++posted;
    });
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(elsewhere);
    // A stop from the poll still ends the handing out between two jobs: each job outlasts
    // the poll's period, so the poll comes after every one.
    int ran = 0;
    EXPECT_FALSE(pool.run(100, [&](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++ran;
    }, [&] { return ran < 3; }, 1));
    EXPECT_EQ(ran, 3);
}

// The affinity mask, taskset and address-space limits are Linux's; the pool itself is
// tested above on every system.
#ifdef __linux__
TEST(cores, zero_asks_for_every_core_of_the_affinity_mask)
{
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(util::available_cores(), CPU_COUNT(&set));
    EXPECT_EQ(thread_count(0), CPU_COUNT(&set));
    EXPECT_EQ(thread_count(3), 3);
}

// Run by cores.taskset_limits_the_count in a child under taskset.
TEST(cores, print_for_parent)
{
    if (!std::getenv("TARNMAP_PRINT_CORES"))
        GTEST_SKIP() << "only as the child of cores.taskset_limits_the_count";
    std::printf("cores=%d threads=%d\n", util::available_cores(), thread_count(0));
}

TEST(cores, taskset_limits_the_count)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: no mask can hold fewer";
    if (run_command("command -v taskset").empty())
        GTEST_SKIP() << "no taskset";
    const std::string self = shell_quoted(std::filesystem::read_symlink("/proc/self/exe").string());
    for (auto [mask, count] : {std::pair{"0,1", 2}, std::pair{"0", 1}}) {
        int status = -1;
        const std::string out = run_command(std::string("TARNMAP_PRINT_CORES=1 taskset -c ") + mask + " " + self +
                                                " --gtest_filter=cores.print_for_parent",
                                            &status);
        EXPECT_EQ(status, 0) << out;
        const std::string want = "cores=" + std::to_string(count) + " threads=" + std::to_string(count) + "\n";
        EXPECT_NE(out.find(want), std::string::npos) << mask << ":\n" << out;
    }
}

// Run by refused_threads.every_job_and_step_still_runs in a child that can start no thread.
TEST(refused_threads, child)
{
    if (!std::getenv("TARNMAP_NO_THREADS_CHILD"))
        GTEST_SKIP() << "only as the child of refused_threads.every_job_and_step_still_runs";
    util::thread_pool pool(4);
    std::vector<int> order;
    EXPECT_TRUE(pool.run(100, [&](int i) { order.push_back(i); }));
    std::vector<int> all(100);
    for (int i = 0; i < 100; ++i)
        all[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, all);
    int posted = 0;
    pool.post([&] { ++posted; });
    EXPECT_EQ(posted, 1);

    util::ordered_writer writer(4);
    std::vector<int> steps;
    const std::thread::id me = std::this_thread::get_id();
    bool elsewhere = false;
    for (int k = 0; k < 50; k += 2) {
        // Two at a time, the second first: the first put of each pair runs both.
        const std::uint64_t a = *writer.reserve(), b = *writer.reserve();
        for (std::uint64_t i : {b, a})
            writer.put(i, [&, i]() -> util::result<void> {
                steps.push_back(static_cast<int>(i));
                elsewhere = elsewhere || std::this_thread::get_id() != me;
                return {};
            });
    }
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(steps, std::vector<int>(all.begin(), all.begin() + 50));
    EXPECT_FALSE(elsewhere);

    auto exact = util::thread_pool::start(2);
    ASSERT_FALSE(exact);
    EXPECT_EQ(exact.err().what, "Can't start 2 threads");
    EXPECT_EQ(exact.err().why.rfind("the system allowed 0 (", 0), 0u) << exact.err().why;
    auto every = util::thread_pool::start(0);
    ASSERT_FALSE(every);
    EXPECT_EQ(every.err().what, "Can't start a thread");
    std::printf("child ran\n");
}

TEST(refused_threads, every_job_and_step_still_runs)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space limit";
#endif
    // Threads take the stack limit as their stack size: 1 GiB of it in a 512 MiB address
    // space refuses every thread, while the main thread's stack grows as it needs.
    const std::string self = shell_quoted(std::filesystem::read_symlink("/proc/self/exe").string());
    int status = -1;
    const std::string out = run_command("ulimit -s 1048576 && ulimit -v 524288 && TARNMAP_NO_THREADS_CHILD=1 exec " +
                                            self + " --gtest_filter=refused_threads.child 2>&1",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("child ran\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

#endif


// Every thread that share-locks a new lock at the same moment holds it. winpthreads, under
// the Windows build, tells all but one of them EINVAL when the lock was never taken
// before; std::shared_mutex does not look, so the tile set's readers ran unlocked.
TEST(shared_mutex, threads_share_locking_a_new_lock_at_once_all_hold_it)
{
    constexpr int rounds = 300, threads = 6;
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        util::shared_mutex lock;
        auto* native = static_cast<pthread_rwlock_t*>(lock.native_handle());
        std::atomic<int> ready{0}, failed{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < threads; ++i)
            readers.emplace_back([&] {
                ready.fetch_add(1);
                while (ready.load() < threads) {
                }
                int status;
                do
                    status = pthread_rwlock_rdlock(native);
                while (status == EAGAIN);
                if (status != 0)
                    failed.fetch_add(1);
                else
                    pthread_rwlock_unlock(native);
            });
        for (std::thread& t : readers)
            t.join();
        refused += failed.load();
    }
    EXPECT_EQ(refused, 0) << "share-locks refused over " << rounds << " new locks";
}

} // namespace
