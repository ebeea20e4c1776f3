#include "app/viewer/timers.h"

std::atomic<int> logic_ticks{0};
std::atomic<int> draw_ticks{0};
std::atomic<int> frame_count{0};
std::atomic<int> shown_fps{0};
std::atomic<int> timer_ticks{0};

namespace {

// Wakes a main loop that sleeps between ticks.
void wake_main_loop()
{
    timer_ticks.fetch_add(1);
    timer_ticks.notify_all();
}

} // namespace

void draw_timer_callback()
{
    draw_ticks.fetch_add(1);
    wake_main_loop();
}

void logic_timer_callback()
{
    logic_ticks.fetch_add(1);
    wake_main_loop();
}

void fps_timer_callback()
{
    // One exchange, so a frame counted between reading and resetting is not lost.
    shown_fps.store(frame_count.exchange(0));
}
