// The pool the tests hand to whatever works in parallel, as each program hands down its own.
#pragma once

#include "util/parallel.h"

// A worker on every core, started once for the whole test program.
util::thread_pool& test_pool();
