#include "app/viewer.h"

#include "app/input.h"
#include "app/pacing.h"
#include "app/settings.h"
#include "app/state.h"
#include "app/timers.h"
#include "render/map_image.h"
#include "render/tile_palette.h"

char dialog_path[dialog_path_capacity] = "";
PALETTE screen_palette;
int last_mouse_z = 0;
int target_fps = 30;

namespace {

// Everything a frame's picture depends on once both pictures exist. An idle viewer
// would otherwise clear, compose and push the same 800 x 600 frame to the X server
// thirty times a second.
struct frame_inputs {
    int map_x, map_y, palette_y;
    int fps, target;
    bool operator==(const frame_inputs&) const = default;
};

frame_inputs shown_frame{};
bool frame_valid = false;

} // namespace

void invalidate_frame()
{
    frame_valid = false;
}

bool open_map_dialog()
{
    int w = static_cast<int>(SCREEN_W * 0.75);
    int h = static_cast<int>(SCREEN_H * 0.75);
    bool chosen = file_select_ex("Open map file", dialog_path, "TKZ", dialog_path_announced, w, h) != 0;
    invalidate_frame();
    return chosen;
}

void draw_frame()
{
    if (!map_image) {
        select_mouse_cursor(MOUSE_CURSOR_BUSY);
        build_map_image(true);
        select_mouse_cursor(MOUSE_CURSOR_ARROW);
        invalidate_frame();
    }
    if (!tile_palette) {
        select_mouse_cursor(MOUSE_CURSOR_BUSY);
        build_tile_palette();
        select_mouse_cursor(MOUSE_CURSOR_ARROW);
        invalidate_frame();
    }

    const frame_inputs inputs{map_scroll_x, map_scroll_y, palette_scroll_y, shown_fps.load(),
                              settings.uncap_fps ? -1 : target_fps};
    if (frame_valid && inputs == shown_frame)
        return;
    shown_frame = inputs;
    frame_valid = true;

    int view_w = settings.map_view_w;
    int view_h = settings.map_view_h;
    clear_bitmap(back_buffer);
    // blit clips to both bitmaps, so scroll positions past an edge only show black.
    blit(map_image, back_buffer, map_scroll_x, map_scroll_y, 0, 0, view_w, view_h);
    blit(tile_palette, back_buffer, 0, palette_scroll_y, 0, view_h, view_w, view_h);
    int white = makecol(255, 255, 255);
    if (settings.uncap_fps)
        textprintf_ex(back_buffer, font, 0, 0, white, 0, "%i/-- FPS", inputs.fps);
    else
        textprintf_ex(back_buffer, font, 0, 0, white, 0, "%i/%i FPS", inputs.fps, target_fps);

    acquire_bitmap(screen);
    blit(back_buffer, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    release_bitmap(screen);
}

namespace {

void count_frame()
{
    frame_count.fetch_add(1);
    // The timer thread raises draw_ticks meanwhile: the new count replaces exactly the one
    // it was computed from, or is computed again, so no tick is lost.
    const draw_tick_use use = draw_tick_use_for(settings.uncap_fps, settings.frame_skip);
    int ticks = draw_ticks.load();
    while (!draw_ticks.compare_exchange_weak(ticks, draw_ticks_after_frame(ticks, use))) {
    }
}

} // namespace

void run_main_loop()
{
    for (;;) {
        if (key[KEY_ESC])
            return;
        // Taken before the counters are tested, so a tick that comes in after the
        // test is seen by the wait below and cannot be slept through.
        const int ticks_seen = timer_ticks.load();
        bool idle = false;
        if (logic_ticks.load() > 0) {
            handle_input_tick();
            logic_ticks.fetch_sub(1);
        } else if (frame_due(draw_ticks.load(), draw_divisor(settings.max_fps, target_fps))) {
            draw_frame();
            count_frame();
        } else {
            idle = true;
        }
        if (settings.rest > 0) {
            rest(settings.rest);
            // Nothing can fall due before the next timer tick, so an idle pass sleeps
            // until it instead of waking every millisecond to find nothing to do.
            if (idle)
                timer_ticks.wait(ticks_seen);
        }
    }
}
