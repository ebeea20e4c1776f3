// util/parallel.h's lasting pool for a module without threads: a worker of the page has
// no shared memory to start threads in, so the pool has no workers and every job and task
// runs in turn on the thread that hands it in, as the pool itself does when the system
// gives it no thread. The page gets its parallelism from several workers instead.
#include "util/parallel.h"

namespace util {

struct thread_pool::state {};

int available_cores()
{
    return 1;
}

thread_pool::thread_pool(int) : s_(std::make_unique<state>()) {}

thread_pool::~thread_pool() = default;

result<std::unique_ptr<thread_pool>> thread_pool::start(int)
{
    return std::make_unique<thread_pool>(1);
}

int thread_pool::size() const
{
    return 1;
}

bool thread_pool::run(int count, const std::function<void(int)>& job, const std::function<bool()>& poll, int)
{
    for (int i = 0; i < count; ++i) {
        if (poll && !poll())
            return false;
        job(i);
    }
    return poll ? poll() : true;
}

void thread_pool::post(std::function<void()> task)
{
    task();
}

} // namespace util

int thread_count(int)
{
    return 1;
}
