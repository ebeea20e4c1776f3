// Frame pacing arithmetic of the main loop, kept apart from the timers so it can be checked alone.
#pragma once

// Draw ticks one frame needs: max_fps / target_fps, whole-number division; never below 1.
int draw_divisor(int max_fps, int target_fps);

// Whether enough draw ticks have come in for a frame.
bool frame_due(int draw_ticks, int divisor);

// What a composed frame does to the pending draw ticks.
enum class draw_tick_use {
    drop_all,  // frame skipping: whatever is pending is dropped
    use_one,   // one tick per frame, the rest stay pending
    keep,      // uncapped: ticks are left alone
};

// The use of draw ticks for these two settings.
draw_tick_use draw_tick_use_for(bool uncap_fps, bool frame_skip);

// Pending draw ticks after a frame under that use.
int draw_ticks_after_frame(int draw_ticks, draw_tick_use use);

// What one pass of the main loop does with the ticks pending: an input tick while one is
// waiting, so that the view answers the keys first; else a frame once enough draw ticks
// have come in; else nothing, and the loop may sleep until the next timer tick.
enum class loop_pass { input, frame, idle };
loop_pass next_pass(int logic_ticks, int draw_ticks, int divisor);
