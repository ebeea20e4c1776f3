#include "app/viewer.h"

#include "app/pacing.h"
#include "app/report.h"
#include "app/timers.h"
#include "render/render_map.h"
#include "render/tile_sheet.h"

viewer::viewer(const settings_t& s, bitmap_factory_fn f)
    : settings(s), factory(f), target_fps(s.idle_fps),
      tiles_(std::make_unique<tile_set>(tile_options_for(s, get_color_depth(), f)))
{
}

util::result<void> viewer::open_first(const std::string& path)
{
    auto loaded = load_map(path);
    if (!loaded)
        return loaded.err();
    map_path_ = path;
    map_.emplace(std::move(*loaded));
    return {};
}

bool viewer::make_back_buffer()
{
    back_buffer_.reset(factory(SCREEN_W, SCREEN_H));
    return back_buffer_ != nullptr;
}

bool viewer::open_map_dialog()
{
    int w = static_cast<int>(SCREEN_W * 0.75);
    int h = static_cast<int>(SCREEN_H * 0.75);
    bool chosen = file_select_ex("Open map file", dialog_path_, "TKZ", dialog_path_announced, w, h) != 0;
    invalidate_frame();
    return chosen;
}

void viewer::build_map_image(bool centre)
{
    render_options options;
    options.depth = get_color_depth();
    options.threads = settings.threads;
    auto picture = render_whole_map(*map_, *tiles_, options, factory);
    if (!picture)
        fail(picture.err());
    map_image_.reset(*picture);
    if (centre) {
        scroll_.map_x = geo::centred_scroll(map_image_->w, settings.map_view_w);
        scroll_.map_y = geo::centred_scroll(map_image_->h, settings.map_view_h);
    }
}

void viewer::build_tile_palette()
{
    auto sheet = render_tile_sheet(*tiles_, settings.tiles003, sheet_columns_for(settings.map_view_w), SCREEN_W, factory);
    if (!sheet)
        fail(sheet.err());
    tile_palette_.reset(*sheet);
}

void viewer::draw_frame()
{
    if (!map_image_) {
        select_mouse_cursor(MOUSE_CURSOR_BUSY);
        build_map_image(true);
        select_mouse_cursor(MOUSE_CURSOR_ARROW);
        invalidate_frame();
    }
    if (!tile_palette_) {
        select_mouse_cursor(MOUSE_CURSOR_BUSY);
        build_tile_palette();
        select_mouse_cursor(MOUSE_CURSOR_ARROW);
        invalidate_frame();
    }

    const frame_inputs inputs{scroll_.map_x, scroll_.map_y, scroll_.palette_y, shown_fps.load(),
                              settings.uncap_fps ? -1 : target_fps};
    if (frame_valid_ && inputs == shown_frame_)
        return;
    shown_frame_ = inputs;
    frame_valid_ = true;

    const int view_w = settings.map_view_w;
    const int view_h = settings.map_view_h;
    BITMAP* back = back_buffer_.get();
    clear_bitmap(back);
    // blit clips to both bitmaps, so scroll positions past an edge only show black.
    blit(map_image_.get(), back, scroll_.map_x, scroll_.map_y, 0, 0, view_w, view_h);
    blit(tile_palette_.get(), back, 0, scroll_.palette_y, 0, view_h, view_w, view_h);
    const int white = makecol(255, 255, 255);
    if (settings.uncap_fps)
        textprintf_ex(back, font, 0, 0, white, 0, "%i/-- FPS", inputs.fps);
    else
        textprintf_ex(back, font, 0, 0, white, 0, "%i/%i FPS", inputs.fps, target_fps);

    acquire_bitmap(screen);
    blit(back, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    release_bitmap(screen);
}

void viewer::count_frame()
{
    frame_count.fetch_add(1);
    // The timer thread raises draw_ticks meanwhile: the new count replaces exactly the one
    // it was computed from, or is computed again, so no tick is lost.
    const draw_tick_use use = draw_tick_use_for(settings.uncap_fps, settings.frame_skip);
    int ticks = draw_ticks.load();
    while (!draw_ticks.compare_exchange_weak(ticks, draw_ticks_after_frame(ticks, use))) {
    }
}

void viewer::run_main_loop()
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
