// The program's worker threads: one pool, started once and handed down to whatever draws,
// converts or compresses, so that no piece of work starts threads of its own.
#pragma once

#include <functional>
#include <memory>

#include "util/result.h"

namespace util {

// The cores this process may run on (its CPU affinity mask), at least 1.
int available_cores();

class thread_pool {
public:
    // Starts up to `threads` workers; when the system refuses a thread, the pool keeps
    // those it has. Without any, every job runs on the thread that asks for it.
    explicit thread_pool(int threads);
    // Waits for the queued tasks, then stops the workers.
    ~thread_pool();
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    // A pool of exactly `requested` workers (0: every available core, and then as many as
    // the system gives, at least one), or "Can't start N threads" with the system's reason.
    static result<std::unique_ptr<thread_pool>> start(int requested);

    // Workers running; at least 1 for sizing work even when none could be started.
    int size() const;

    // Runs job(i) for i in 0 .. count - 1 on the workers, each taking the next index as it
    // becomes free; returns when all are done. While they run, the calling thread calls
    // poll() every `poll_ms` milliseconds (when given); poll returning false stops handing
    // out indices, and run returns false once the running jobs are over. A worker that
    // calls run takes jobs of its own call too, so a job may itself call run. The first
    // exception a job throws stops the handing out and is thrown again here.
    bool run(int count, const std::function<void(int)>& job, const std::function<bool()>& poll = {},
             int poll_ms = 50);

    // Queues task to run on a worker, after the work queued before it; without workers it
    // runs at once on the caller. The task must not throw.
    void post(std::function<void()> task);

    struct state;

private:
    std::unique_ptr<state> s_;
};

} // namespace util

// Threads to use for a request of n: n itself when positive, else every available core.
int thread_count(int requested);
