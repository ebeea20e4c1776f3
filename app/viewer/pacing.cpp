#include "app/viewer/pacing.h"

int draw_divisor(int max_fps, int target_fps)
{
    // The settings check keeps 1 <= target_fps <= max_fps; the guard only
    // protects the division should a caller ever pass something else.
    if (target_fps < 1 || max_fps < target_fps)
        return 1;
    return max_fps / target_fps;
}

bool frame_due(int draw_ticks, int divisor)
{
    return draw_ticks / divisor >= 1;
}

draw_tick_use draw_tick_use_for(bool uncap_fps, bool frame_skip)
{
    if (uncap_fps)
        return draw_tick_use::keep;
    return frame_skip ? draw_tick_use::drop_all : draw_tick_use::use_one;
}

int draw_ticks_after_frame(int draw_ticks, draw_tick_use use)
{
    switch (use) {
    case draw_tick_use::drop_all:
        return 0;
    case draw_tick_use::use_one:
        return draw_ticks - 1;
    case draw_tick_use::keep:
        break;
    }
    return draw_ticks;
}

loop_pass next_pass(int logic_ticks, int draw_ticks, int divisor)
{
    if (logic_ticks > 0)
        return loop_pass::input;
    if (frame_due(draw_ticks, divisor))
        return loop_pass::frame;
    return loop_pass::idle;
}
