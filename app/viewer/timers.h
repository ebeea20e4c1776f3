// The counters that Allegro's timer thread shares with the main loop, and the callbacks that raise them.
#pragma once

#include <atomic>

// Logic ticks a second; the input step runs once per tick.
inline constexpr int logic_rate = 100;

// Logic ticks not yet processed.
extern std::atomic<int> logic_ticks;
// Draw ticks not yet used by a frame.
extern std::atomic<int> draw_ticks;
// Frames composed in the current second.
extern std::atomic<int> frame_count;
// Frames composed in the last whole second.
extern std::atomic<int> shown_fps;

// Raised with every logic and draw tick, and waited on by an idle main loop.
extern std::atomic<int> timer_ticks;

// Raises draw_ticks; installed at max_fps.
void draw_timer_callback();
// Raises logic_ticks; installed at logic_rate.
void logic_timer_callback();
// Moves frame_count into shown_fps; installed once a second.
void fps_timer_callback();
