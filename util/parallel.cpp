#include "util/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

int thread_count(int requested)
{
    if (requested > 0)
        return requested;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

bool run_parallel(int count, int threads, const std::function<void(int)>& job, const std::function<bool()>& poll,
                  int poll_ms)
{
    if (count <= 0)
        return poll ? poll() : true;
    threads = std::clamp(threads, 1, count);
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable finished;
    int running = threads;

    auto worker = [&] {
        for (;;) {
            if (stop.load(std::memory_order_relaxed))
                break;
            const int i = next.fetch_add(1);
            if (i >= count)
                break;
            job(i);
        }
        std::lock_guard<std::mutex> lock(m);
        if (--running == 0)
            finished.notify_all();
    };

    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(worker);

    bool completed = true;
    {
        std::unique_lock<std::mutex> lock(m);
        while (running > 0) {
            if (!poll) {
                finished.wait(lock);
                continue;
            }
            finished.wait_for(lock, std::chrono::milliseconds(poll_ms));
            if (running == 0)
                break;
            lock.unlock();
            const bool go_on = poll();
            lock.lock();
            if (!go_on) {
                stop.store(true);
                completed = false;
            }
        }
    }
    for (std::thread& t : pool)
        t.join();
    if (completed && poll)
        completed = poll();
    return completed && next.load() >= count;
}
