// util/parallel.h for a module without threads: a worker of the page has no shared
// memory to start threads in, so every job runs in turn on the calling thread. The page
// gets its parallelism from several workers instead.
#include "util/parallel.h"

int thread_count(int)
{
    return 1;
}

bool run_parallel(int count, int, const std::function<void(int)>& job, const std::function<bool()>& poll, int)
{
    for (int i = 0; i < count; ++i) {
        if (poll && !poll())
            return false;
        job(i);
    }
    return poll ? poll() : true;
}
