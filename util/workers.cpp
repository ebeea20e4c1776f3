// What a caller's workers setting stands for, the same over the lasting pool and over the
// browser build's serial stand-in (webapp/wasm/serial_thread_pool.cpp).
#include "util/parallel.h"

namespace util {

thread_pool& workers::get(std::optional<thread_pool>& local) const
{
    if (pool_)
        return *pool_;
    return local.emplace(thread_count(count_));
}

int workers::count() const
{
    return pool_ ? pool_->size() : thread_count(count_);
}

} // namespace util
