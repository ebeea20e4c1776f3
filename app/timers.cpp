#include "app/timers.h"

std::atomic<int> logic_ticks{0};
std::atomic<int> draw_ticks{0};
std::atomic<int> frame_count{0};
std::atomic<int> shown_fps{0};

void draw_timer_callback()
{
    draw_ticks.fetch_add(1);
}

void logic_timer_callback()
{
    logic_ticks.fetch_add(1);
}

void fps_timer_callback()
{
    // One exchange, so a frame counted between reading and resetting is not lost.
    shown_fps.store(frame_count.exchange(0));
}
