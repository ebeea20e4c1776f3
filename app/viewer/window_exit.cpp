#include "app/viewer/window_exit.h"

#include <allegro.h>

#ifdef _WIN32
#include <winalleg.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> ending{false};

// Called by Allegro's window thread before its own handling; 0 means handled here.
int before_allegro(HWND, UINT message, WPARAM, LPARAM, int* retval)
{
    // Both ways: the switch back in takes the same lock.
    if (message == WM_ACTIVATE && ending.load()) {
        *retval = 0;
        return 0;
    }
    return 1;
}

} // namespace

void end_without_switching_out()
{
    win_set_msg_pre_proc(before_allegro);
    // Registered after allegro_init's own exit handler, so it runs before Allegro shuts down.
    std::atexit([] { ending.store(true); });
}

#else

void end_without_switching_out() {}

#endif
