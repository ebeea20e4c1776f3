// Work spread over a pool of threads made for one job.
#pragma once

#include <functional>

// Threads to use for a request of n: n itself when positive, else every core.
int thread_count(int requested);

// Runs job(i) for i in 0 .. count - 1 on `threads` threads, each taking the next index
// as it becomes free; returns when all are done. While they run, the calling thread
// calls poll() every `poll_ms` milliseconds (when given); poll returning false stops
// handing out indices, and run_parallel returns false once the running jobs are over.
bool run_parallel(int count, int threads, const std::function<void(int)>& job,
                  const std::function<bool()>& poll = {}, int poll_ms = 50);
