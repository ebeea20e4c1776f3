// Work made in any order, possibly on many threads, and done strictly in order on one
// thread of its own: the last stage of every picture written, where the bytes go out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "util/result.h"

namespace util {

class ordered_writer {
public:
    // What is done for one index on the writer's thread; a failure stops the writer.
    using step = std::function<result<void>()>;

    // At most `capacity` (at least 1) indices reserved and not yet done at any time.
    // Where the system gives no thread, the steps run in order on the threads that put them.
    explicit ordered_writer(std::size_t capacity);
    // Cancels, waits for the indices reserved to be put, and stops the thread.
    ~ordered_writer();
    ordered_writer(const ordered_writer&) = delete;
    ordered_writer& operator=(const ordered_writer&) = delete;

    // The next index, 0, 1, 2, ..., once fewer than capacity are outstanding: reserve
    // gives k only after index k - capacity is done, so a ring of capacity buffers taken
    // by k % capacity never holds one in use. Fails once a step failed or after cancel.
    result<std::uint64_t> reserve();

    // The step for a reserved index, from any thread, in any order; it runs after every
    // step before it. Every reserved index must be put, by an empty step if need be.
    // Once a step failed or after cancel, steps are dropped unrun.
    void put(std::uint64_t index, step s);

    // Waits until every reserved index is done; the first failure, or "Cancelled" (of the cancelled kind). A
    // step that throws stops the writer and its exception is thrown again here.
    result<void> finish();

    // Steps not yet begun are dropped, and reserve fails from now on.
    void cancel();

    struct state;

private:
    std::unique_ptr<state> s_;
};

} // namespace util
