#include "tests/support/test_support.h"

#include <allegro.h>

#include "util/fatal.h"

namespace {

bool allegro_started = false;
fatal_handler_fn saved_handler = nullptr;

[[noreturn]] void throw_fatal(const std::string& text)
{
    throw fatal_exit(text);
}

} // namespace

void start_allegro_headless(int depth)
{
    if (!allegro_started) {
        if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
            throw std::runtime_error("Allegro could not start");
        allegro_started = true;
    }
    set_color_depth(depth);
}

capture_fatal::capture_fatal()
{
    saved_handler = fatal_handler;
    fatal_handler = throw_fatal;
}

capture_fatal::~capture_fatal()
{
    fatal_handler = saved_handler;
}
