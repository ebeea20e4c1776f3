#include "tests/support/test_pool.h"

util::thread_pool& test_pool()
{
    static util::thread_pool pool(util::available_cores());
    return pool;
}
