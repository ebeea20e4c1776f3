#include "util/parallel.h"

#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace util {

int available_cores()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

namespace {

// One call of run: its jobs are handed out from here, under the pool's mutex.
struct batch {
    const std::function<void(int)>* job = nullptr;
    int count = 0;
    int next = 0;
    int running = 0;
    bool stop = false;
    std::exception_ptr error;

    bool handed_out() const { return stop || next >= count; }
    bool over() const { return handed_out() && running == 0; }
};

struct item {
    batch* b = nullptr;         // a share of a run call's jobs
    std::function<void()> task; // or a posted task
};

} // namespace

struct thread_pool::state {
    std::mutex mutex;
    std::condition_variable wake, done;
    std::deque<item> queue;
    bool stopping = false;
    std::vector<std::thread> workers;
    std::string refusal; // the system's reason when a worker could not be started

    // Runs b's next job; the lock is held on entry and on return.
    void run_one(batch& b, std::unique_lock<std::mutex>& lock)
    {
        const int i = b.next++;
        ++b.running;
        lock.unlock();
        std::exception_ptr thrown;
        try {
            (*b.job)(i);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        if (thrown && !b.error) {
            b.error = thrown;
            b.stop = true;
        }
        --b.running;
        if (b.over())
            done.notify_all();
    }

    void work();
};

namespace {
// The pool whose worker this thread is, so that a nested run takes its own jobs.
thread_local const thread_pool::state* current_pool = nullptr;
} // namespace

void thread_pool::state::work()
{
    current_pool = this;
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;
        item& front = queue.front();
        if (front.b) {
            batch& b = *front.b;
            if (b.handed_out()) {
                queue.pop_front();
                continue;
            }
            run_one(b, lock);
            continue;
        }
        std::function<void()> task = std::move(front.task);
        queue.pop_front();
        lock.unlock();
        task();
        task = nullptr; // what it holds goes before the lock is taken again
        lock.lock();
    }
}

thread_pool::thread_pool(int threads) : s_(std::make_unique<state>())
{
    const int wanted = std::max(0, threads);
    s_->workers.reserve(static_cast<std::size_t>(wanted));
    for (int i = 0; i < wanted; ++i) {
        try {
            s_->workers.emplace_back([s = s_.get()] { s->work(); });
        } catch (const std::system_error& e) {
            s_->refusal = e.code().message();
            break;
        }
    }
}

thread_pool::~thread_pool()
{
    {
        std::lock_guard lock(s_->mutex);
        s_->stopping = true;
    }
    s_->wake.notify_all();
    for (std::thread& t : s_->workers)
        t.join();
}

result<std::unique_ptr<thread_pool>> thread_pool::start(int requested)
{
#ifdef __GLIBC__
    // Each thread that allocates gets a heap of its own, 64 MiB of address space apiece,
    // up to eight per core: with 128 workers that alone passed a 6 GiB address-space
    // limit, and the next large buffer failed; 15 of them nearly fill 1 GiB. A few lose
    // no speed here, where the workers allocate little and seldom.
    mallopt(M_ARENA_MAX, 4);
#endif
    auto pool = std::make_unique<thread_pool>(requested > 0 ? requested : available_cores());
    const int started = static_cast<int>(pool->s_->workers.size());
    if (requested > 0 && started < requested)
        return error{"Can't start " + std::to_string(requested) + (requested == 1 ? " thread" : " threads"),
                     "the system allowed " + std::to_string(started) + " (" + pool->s_->refusal +
                         "); ask for fewer with --threads or the threads setting"};
    if (started == 0)
        return error{"Can't start a thread", pool->s_->refusal};
    return pool;
}

int thread_pool::size() const
{
    return std::max<int>(1, static_cast<int>(s_->workers.size()));
}

bool thread_pool::run(int count, const std::function<void(int)>& job, const std::function<bool()>& poll, int poll_ms)
{
    if (count <= 0)
        return poll ? poll() : true;
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(std::max(1, poll_ms));
    state& s = *s_;
    batch b;
    b.job = &job;
    b.count = count;
    bool completed = true;
    std::unique_lock lock(s.mutex);
    // Without workers, or from one of them, this thread takes the jobs itself; it still
    // polls between them.
    const bool inline_only = s.workers.empty();
    const bool helping = inline_only || current_pool == &s;
    if (!inline_only) {
        s.queue.push_back(item{&b, {}});
        s.wake.notify_all();
    }
    auto next_poll = clock::now() + period;
    while (!b.over()) {
        if (helping && !b.handed_out()) {
            s.run_one(b, lock);
        } else if (!poll) {
            s.done.wait(lock, [&] { return b.over(); });
            break;
        } else {
            s.done.wait_until(lock, next_poll, [&] { return b.over(); });
        }
        if (poll && clock::now() >= next_poll && !b.over()) {
            lock.unlock();
            const bool go_on = poll();
            lock.lock();
            next_poll = clock::now() + period;
            if (!go_on) {
                b.stop = true;
                completed = false;
            }
        }
    }
    // Workers drop a batch from the queue only once they look at it again.
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it)
        if (it->b == &b) {
            s.queue.erase(it);
            break;
        }
    lock.unlock();
    if (b.error)
        std::rethrow_exception(b.error);
    if (completed && poll)
        completed = poll();
    return completed && b.next >= count && !b.stop;
}

void thread_pool::post(std::function<void()> task)
{
    state& s = *s_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.workers.empty()) {
            s.queue.push_back(item{nullptr, std::move(task)});
            s.wake.notify_one();
            return;
        }
    }
    task();
}

} // namespace util

int thread_count(int requested)
{
    return requested > 0 ? requested : util::available_cores();
}
