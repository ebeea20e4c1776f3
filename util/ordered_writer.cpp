#include "util/ordered_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace util {

struct ordered_writer::state {
    std::size_t capacity = 1;
    std::mutex mutex;
    std::condition_variable changed;
    // The steps of indices taken .. reserved - 1, by index; empty where not yet put.
    std::deque<std::optional<step>> waiting;
    std::uint64_t taken = 0; // steps taken by the thread, the one running included
    std::uint64_t done = 0;  // steps over
    std::uint64_t reserved = 0;
    bool finishing = false;
    std::optional<error> failure;
    std::exception_ptr thrown;
    std::thread thread;

    bool threaded = false; // false: the system gave no thread, the putting threads run the steps
    bool draining = false; // without a thread: a putting thread is running the steps

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] {
                return (!waiting.empty() && waiting.front()) || (finishing && done == reserved);
            });
            if (waiting.empty())
                return;
            run_front(lock);
        }
    }

    // Runs the first step, which has been put; the lock is held on entry and on return.
    void run_front(std::unique_lock<std::mutex>& lock)
    {
        {
            step s = std::move(*waiting.front());
            waiting.pop_front();
            ++taken;
            const bool skip = failure.has_value() || !s;
            lock.unlock();
            std::optional<error> failed;
            std::exception_ptr threw;
            if (!skip) {
                try {
                    if (result<void> r = s(); !r)
                        failed = r.err();
                } catch (...) {
                    threw = std::current_exception();
                    failed = error{"Can't write", "an exception was thrown"};
                }
            }
            s = nullptr; // what the step holds goes on this thread, before the next
            lock.lock();
            if (failed && !failure) {
                failure = failed;
                thrown = threw;
            }
            ++done;
            changed.notify_all();
        }
    }
};

ordered_writer::ordered_writer(std::size_t capacity) : s_(std::make_unique<state>())
{
    s_->capacity = std::max<std::size_t>(1, capacity);
    try {
        s_->thread = std::thread([s = s_.get()] { s->run(); });
        s_->threaded = true;
    } catch (const std::system_error&) {
        // Without a thread of its own (the system refuses one, or has no threads at all)
        // the steps run in order on the threads that put them.
    }
}

ordered_writer::~ordered_writer()
{
    cancel();
    try {
        static_cast<void>(finish());
    } catch (...) {
        // Nobody asked how it ended: a step's exception goes with the writer.
    }
}

result<std::uint64_t> ordered_writer::reserve()
{
    state& s = *s_;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.failure || s.reserved - s.done < s.capacity; });
    if (s.failure)
        return *s.failure;
    s.waiting.emplace_back();
    return s.reserved++;
}

void ordered_writer::put(std::uint64_t index, step st)
{
    state& s = *s_;
    std::unique_lock lock(s.mutex);
    if (index < s.taken || index >= s.reserved)
        return;
    std::optional<step>& slot = s.waiting[static_cast<std::size_t>(index - s.taken)];
    // Once stopped, the step is dropped here, on the putting thread.
    slot = s.failure ? step() : std::move(st);
    s.changed.notify_all();
    if (s.threaded || s.draining)
        return;
    s.draining = true;
    while (!s.waiting.empty() && s.waiting.front())
        s.run_front(lock);
    s.draining = false;
    s.changed.notify_all();
}

result<void> ordered_writer::finish()
{
    state& s = *s_;
    if (s.threaded && s.thread.joinable()) {
        {
            std::lock_guard lock(s.mutex);
            s.finishing = true;
        }
        s.changed.notify_all();
        s.thread.join();
    }
    std::unique_lock lock(s.mutex);
    // Without a thread, the putting threads run the last steps.
    s.changed.wait(lock, [&] { return s.done == s.reserved && !s.draining; });
    if (s.thrown) {
        std::exception_ptr e = s.thrown;
        s.thrown = nullptr;
        std::rethrow_exception(e);
    }
    if (s.failure)
        return *s.failure;
    return {};
}

void ordered_writer::cancel()
{
    state& s = *s_;
    std::lock_guard lock(s.mutex);
    if (!s.failure)
        s.failure = cancelled_error();
    s.changed.notify_all();
}

} // namespace util
