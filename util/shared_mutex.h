// A read-write lock that is made whole before anyone shares it.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace util {

// std::shared_mutex, taken once by its maker. mingw-w64's winpthreads makes a statically
// initialised read-write lock on its first use, and threads that share-lock a new one at
// the same moment race there: all but one are told EINVAL, which std::shared_mutex takes
// for success, so they go on without the lock. Taken once while only its maker sees it,
// the lock is made before any thread can race for it.
class shared_mutex : public std::shared_mutex {
public:
    shared_mutex() { std::unique_lock made(*this); }
};

} // namespace util
