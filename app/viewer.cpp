/*
 * Builds the map's 1:1 picture, reduced copies of it and the tile sheet, and shows them through a
 * paced loop until Esc. open_first must succeed and make_back_buffer must follow before the first
 * draw_frame, which builds whatever pictures are still empty. Changes of map, layers or zoom
 * prepare the new picture first and replace the shown one only on success, then clamp the scroll
 * position to the new size. Code that draws straight on the screen, or changes a picture without
 * changing the frame's compared inputs, has to call invalidate_frame, or draw_frame may skip the
 * repaint.
 */
#include "app/viewer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/pacing.h"
#include "app/report.h"
#include "app/timers.h"
#include "app/view_maths.h"
#include "render/reduce.h"
#include "render/render_map.h"
#include "render/tile_sheet.h"
#include "util/path_text.h"

// The null at the end is the only sign of length: draw_overlays counts rows up to it, so new lines
// go before it.
const char* const key_help[] = {
    "Arrows         scroll the view under the pointer (Shift: faster)",
    "Wheel          scroll it up and down (Shift: faster)",
    "Left drag      pan the map view, or the tile sheet up and down",
    "PgUp / PgDn    scroll the view under the pointer by a page",
    "Home           centre the map view again",
    "- / +          zoom out / in (also = and the keypad's - and +)",
    "Ctrl + wheel   zoom about the point under the pointer",
    "1 ... 7        hide or show layer 0 ... 6",
    "0              show every layer",
    "F1             this list, until any key is pressed",
    "F5             reload the map file",
    "F6             open another map file",
    "F9             save the picture (layers shown) as MAP.bmp",
    "Esc            quit; while a picture is built, stop building it",
    nullptr,
};

namespace {

// Seconds a status ("Saved PATH") stays on the readout line.
constexpr auto status_time = std::chrono::seconds(3);

// Drawn straight onto the screen by the thread that waits for the build; Esc stops it.
class progress_bar {
public:
    progress_bar(int view_w, int view_h) : view_w_(view_w), view_h_(view_h) {}

    // Returning false is what asks the build to stop; the build then ends in the error that
    // cancelled() recognises.
    bool operator()(double done)
    {
        if (key[KEY_ESC])
            return false;
        // A view 800 wide gives min(768, 400) = 400, so the bar starts at x = 200. The floor of 16
        // keeps the width positive in a tiny view.
        const int w = std::max(16, std::min(view_w_ - 32, 400));
        const int h = 12;
        const int x0 = (view_w_ - w) / 2;
        const int y0 = std::max(12, view_h_ / 2 - h / 2);
        // The frame and a one-pixel gap on either side take 4 pixels: at width 400 and done 0.5,
        // 396 * 0.5 = 198 are filled. The clamp keeps the fill inside the frame if done strays
        // outside 0 to 1.
        const int filled = static_cast<int>((w - 4) * std::clamp(done, 0.0, 1.0));
        const int white = makecol(255, 255, 255);
        acquire_screen();
        rectfill(screen, x0 - 2, y0 - 12, x0 + w + 1, y0 + h + 1, makecol(0, 0, 0));
        textout_centre_ex(screen, font, "Building the picture - Esc stops", view_w_ / 2, y0 - 10, white, -1);
        rect(screen, x0, y0, x0 + w - 1, y0 + h - 1, white);
        // With nothing filled the right edge, x0 + 1, would lie left of the left edge, x0 + 2.
        if (filled > 0)
            rectfill(screen, x0 + 2, y0 + 2, x0 + 1 + filled, y0 + h - 3, white);
        release_screen();
        return true;
    }

private:
    int view_w_, view_h_;
};

// Tells the user's stop from a real failure: an error that also carries a reason counts as a
// failure and gets reported.
bool cancelled(const util::error& e)
{
    return e.what == "Cancelled" && e.why.empty();
}

} // namespace

namespace {

// The screen's format, with the depth setting's palette selected first when it has one.
gfx::pixel_format chosen_format(const settings_t& s)
{
    // The palette has to be in place before screen_format is called, so that the format describes
    // the colours the pictures will be shown in.
    if (auto colours = depth_palette(s)) {
        PALETTE selected;
        to_allegro_palette(*colours, selected);
        set_palette(selected);
    }
    return screen_format();
}

} // namespace

// Members are initialised in the order the class declares them: format comes before tiles_, which
// is made from it, so that order must stay.
viewer::viewer(const settings_t& s, bitmap_factory_fn f)
    : settings(s), factory(f), format(chosen_format(s)), target_fps(s.idle_fps),
      tiles_(std::make_unique<tile_set>(tile_options_for(s, format)))
{
}

tile_set_options viewer::tile_options_for_map(const std::string& path) const
{
    tile_set_options o = tile_options_for(settings, format);
    // ./gfx first, as always; then the folder beside the map, so a map opened from
    // elsewhere finds the libraries that came with it.
    const std::string beside = util::text_of(util::path_of(path).parent_path());
    // "maps/a.tkz" adds "maps"; "a.tkz" and "./a.tkz" add nothing, and a folder already listed is
    // not searched twice.
    if (!beside.empty() && beside != "." && std::find(o.folders.begin(), o.folders.end(), beside) == o.folders.end())
        o.folders.push_back(beside);
    return o;
}

// Draws nothing: the pictures are left to the first draw_frame. A map that fails to load leaves
// the members untouched.
util::result<void> viewer::open_first(const std::string& path)
{
    auto loaded = load_map(path);
    if (!loaded)
        return loaded.err();
    map_path_ = path;
    map_.emplace(std::move(*loaded));
    cells_.emplace(*map_);
    // Replaces the constructor's tile set, which knew nothing of the folder beside this map.
    tiles_ = std::make_unique<tile_set>(tile_options_for_map(path));
    return {};
}

bool viewer::make_back_buffer()
{
    back_buffer_.reset(factory(SCREEN_W, SCREEN_H));
    return back_buffer_ != nullptr;
}

bool viewer::open_map_dialog()
{
    // Three quarters of the screen each way: 600 x 450 on 800 x 600.
    int w = static_cast<int>(SCREEN_W * 0.75);
    int h = static_cast<int>(SCREEN_H * 0.75);
    bool chosen = file_select_ex("Open map file", dialog_path_, "TKZ", sizeof dialog_path_, w, h) != 0;
    // Needed after a refusal too, since the dialog has covered the frame either way.
    invalidate_frame();
    return chosen;
}

// Works on the map and tiles passed in, not on map_ and tiles_, so switch_map can try a new map
// while the old one stays whole. layers_ is likewise left for the caller to set.
util::result<gfx::image> viewer::build_picture(const map_data& map, tile_set& tiles, unsigned layers)
{
    render_options options;
    options.threads = settings.threads;
    options.layers = layers;
    options.progress = progress_bar(settings.map_view_w, settings.map_view_h);
    select_mouse_cursor(MOUSE_CURSOR_BUSY);
    auto picture = render_whole_map(map, tiles, options);
    select_mouse_cursor(MOUSE_CURSOR_ARROW);
    // Done on failure as well: the progress bar has been drawn over the screen.
    invalidate_frame();
    return picture;
}

// Centres the picture of the current zoom level, so zoom_ and that picture must be set beforehand.
void viewer::centre_map_view()
{
    const gfx::image_view p = shown_picture();
    scroll_.map_x = geo::centred_scroll(p.width(), settings.map_view_w);
    scroll_.map_y = geo::centred_scroll(p.height(), settings.map_view_h);
}

void viewer::build_first_pictures()
{
    auto picture = build_picture(*map_, *tiles_, layers_);
    if (!picture) {
        // Esc during the first build is the quit it would have been a moment later.
        if (cancelled(picture.err()))
            std::exit(0);
        // Must not return, because the next statement takes the picture out of the result.
        fail(picture.err());
    }
    map_image_ = std::move(*picture);
    centre_map_view();
    measure_cells();
}

// Expects map_, cells_ and tiles_ to belong together already, so callers run it after replacing
// them.
void viewer::measure_cells()
{
    // Only a shortcut for the readout: unmeasured cells (a tile of a hidden layer that
    // cannot be had) give the same answers, looking at more cells.
    if (!cells_->measure(*tiles_))
        cells_.emplace(*map_);
}

void viewer::build_tile_palette()
{
    auto sheet = render_tile_sheet(*tiles_, settings.tiles003, sheet_columns_for(settings.map_view_w), SCREEN_W);
    if (!sheet)
        fail(sheet.err());
    tile_palette_ = std::move(*sheet);
}

// Everything that can fail with an error happens on locals first; the members are replaced only
// once the new picture exists.
util::result<void> viewer::switch_map(const std::string& path, bool centre)
{
    auto loaded = load_map(path);
    if (!loaded)
        return loaded.err();
    // A map from another folder may find its libraries beside it: a tile set of its own.
    tile_set_options options = tile_options_for_map(path);
    std::unique_ptr<tile_set> other;
    // With the same folder list the current tile set is kept, as a reload of the same path
    // normally finds.
    if (options.folders != tiles_->options().folders)
        other = std::make_unique<tile_set>(options);
    auto picture = build_picture(*loaded, other ? *other : *tiles_, layers_);
    if (!picture)
        return picture.err();

    map_.emplace(std::move(*loaded));
    cells_.emplace(*map_);
    if (other)
        tiles_ = std::move(other);
    map_path_ = path;
    map_image_ = std::move(*picture);
    // The reduced pictures and the readout were worked out from the old map, so both are dropped
    // and made again when needed.
    reduced_.clear();
    readout_for_.reset();
    measure_cells();
    if (centre) {
        // Set before centring, which measures the picture at the current level.
        zoom_ = 0;
        centre_map_view();
    } else {
        // The new map may be smaller than the old one and not allow the level in use.
        zoom_ = std::min(zoom_, deepest_zoom_level(map_image_.width(), map_image_.height(), settings.map_view_w,
                                                   settings.map_view_h));
        // A failure here has already been reported and does not undo the switch: the new map is
        // shown at 1:1 instead.
        if (!ensure_zoomed_picture())
            zoom_ = 0;
    }
    clamp_positions();
    invalidate_frame();
    return {};
}

void viewer::set_layers(unsigned layers)
{
    if (layers == layers_)
        return;
    // Built with the new mask while layers_ still holds the old one, so a stopped or failed build
    // leaves mask and picture in agreement.
    auto picture = build_picture(*map_, *tiles_, layers);
    if (!picture) {
        if (cancelled(picture.err()))
            wait_escape_released();
        else
            report(picture.err());
        return;
    }
    layers_ = layers;
    map_image_ = std::move(*picture);
    // Each level was reduced from the picture with the old layers; the current one is rebuilt just
    // below, the others when zoomed to.
    reduced_.clear();
    readout_for_.reset();
    if (!ensure_zoomed_picture())
        zoom_ = 0;
    clamp_positions();
}

// Builds a level at most once per picture; callers clear reduced_ when map_image_ changes. On
// false zoom_ still names the missing level, so the caller has to set it back.
bool viewer::ensure_zoomed_picture()
{
    if (zoom_ == 0)
        return true;
    // Grows only, so levels already built survive. Level 2 in an empty list makes three entries,
    // with 0 and 1 left empty.
    if (reduced_.size() <= static_cast<size_t>(zoom_))
        reduced_.resize(static_cast<size_t>(zoom_) + 1);
    if (reduced_[static_cast<size_t>(zoom_)])
        return true;
    select_mouse_cursor(MOUSE_CURSOR_BUSY);
    auto reduced = reduce_picture(map_image_, format, zoom_factor(zoom_), settings.threads,
                                  progress_bar(settings.map_view_w, settings.map_view_h));
    select_mouse_cursor(MOUSE_CURSOR_ARROW);
    invalidate_frame();
    if (!reduced) {
        // Esc is still down at this point, and the main loop would take it as a quit on its next
        // pass.
        if (cancelled(reduced.err()))
            wait_escape_released();
        else
            report(reduced.err());
        return false;
    }
    reduced_[static_cast<size_t>(zoom_)] = std::move(*reduced);
    return true;
}

// Falls back to the 1:1 picture when the current level has not been built.
gfx::image_view viewer::shown_picture() const
{
    if (zoom_ > 0 && reduced_.size() > static_cast<size_t>(zoom_) && reduced_[static_cast<size_t>(zoom_)])
        return reduced_[static_cast<size_t>(zoom_)];
    return map_image_;
}

void viewer::zoom_to(int level, int anchor_x, int anchor_y)
{
    // Zooming past either end comes back to the current level here and returns below without a
    // build.
    level = std::clamp(level, 0,
                       deepest_zoom_level(map_image_.width(), map_image_.height(), settings.map_view_w,
                                          settings.map_view_h));
    if (level == zoom_)
        return;
    const int from = zoom_;
    const scroll_position before = scroll_;
    // Set ahead of the build because ensure_zoomed_picture reads it; put back if that fails, with
    // the scroll position not yet touched.
    zoom_ = level;
    if (!ensure_zoomed_picture()) {
        zoom_ = from;
        return;
    }
    scroll_.map_x = keep_point(before.map_x, anchor_x, from, level);
    scroll_.map_y = keep_point(before.map_y, anchor_y, from, level);
    // Keeping the anchor in place can push the view past the picture's edge.
    clamp_positions();
    readout_for_.reset();
}

int viewer::sheet_view_h() const
{
    // The sheet gets what the map view leaves, but no more than the map view's own height: with a
    // screen 600 high, a map view of 400 leaves 200, and one of 200 also gives 200. A map view
    // taller than the screen gives 0.
    return std::max(0, std::min(settings.map_view_h, SCREEN_H - settings.map_view_h));
}

void viewer::clamp_positions()
{
    // Without both pictures there are no sizes to clamp against.
    if (!map_image_ || !tile_palette_)
        return;
    const gfx::image_view p = shown_picture();
    // At 1:1 a small picture keeps to the top left, as it always has; zoomed out it is centred.
    scroll_.map_x = clamp_axis(scroll_.map_x, p.width(), settings.map_view_w, zoom_ > 0);
    scroll_.map_y = clamp_axis(scroll_.map_y, p.height(), settings.map_view_h, zoom_ > 0);
    scroll_.palette_y = clamp_axis(scroll_.palette_y, tile_palette_.height(), sheet_view_h(), false);
}

// Hides the readout until the time is up. No redraw is needed at either end, because the line is
// one of the inputs draw_frame compares.
void viewer::show_status(const std::string& text)
{
    status_ = text;
    status_until_ = std::chrono::steady_clock::now() + status_time;
}

void viewer::report(const util::error& e)
{
    report_error(e.text());
    show_status(e.what);
    invalidate_frame();
}

void viewer::wait_escape_released()
{
    while (key[KEY_ESC])
        rest(1);
}

// Reads the line from shown_frame_, so draw_frame must store the new inputs before calling this.
void viewer::draw_overlays(BITMAP* back)
{
    const int white = makecol(255, 255, 255);
    const int black = makecol(0, 0, 0);
    const int view_w = settings.map_view_w;
    const int view_h = settings.map_view_h;
    const int line_h = text_height(font);
    if (help_shown_) {
        int rows = 0;
        int widest = 0;
        for (; key_help[rows]; ++rows)
            widest = std::max(widest, text_length(font, key_help[rows]));
        // Two rows are added for the heading and the gap below it: 14 keys in an 8-pixel font make
        // (14 + 2) * 10 + 8 = 168 high.
        const int w = widest + 16, h = (rows + 2) * (line_h + 2) + 8;
        // A panel larger than the view starts at its top left corner, so the heading stays
        // visible.
        const int x0 = std::max(0, (view_w - w) / 2), y0 = std::max(0, (view_h - h) / 2);
        rectfill(back, x0, y0, x0 + w - 1, y0 + h - 1, black);
        rect(back, x0, y0, x0 + w - 1, y0 + h - 1, white);
        textout_ex(back, font, "Keys (any key closes this list)", x0 + 8, y0 + 6, white, -1);
        for (int i = 0; i < rows; ++i)
            textout_ex(back, font, key_help[i], x0 + 8, y0 + 6 + (i + 2) * (line_h + 2), white, -1);
    }
    const std::string& line = shown_frame_.line;
    if (!line.empty()) {
        const int y = view_h - line_h;
        rectfill(back, 0, y, view_w - 1, view_h - 1, black);
        textout_ex(back, font, line.c_str(), 0, y, white, -1);
    }
}

void viewer::draw_frame()
{
    if (!map_image_)
        build_first_pictures();
    if (!tile_palette_) {
        select_mouse_cursor(MOUSE_CURSOR_BUSY);
        build_tile_palette();
        select_mouse_cursor(MOUSE_CURSOR_ARROW);
        invalidate_frame();
    }

    const std::string line =
        std::chrono::steady_clock::now() < status_until_ ? status_ : readout_;
    // Uncapped, the target is not printed, so a constant -1 keeps its changes from forcing a
    // redraw.
    frame_inputs inputs{scroll_.map_x, scroll_.map_y, scroll_.palette_y, shown_fps.load(),
                        settings.uncap_fps ? -1 : target_fps, zoom_, help_shown_, line};
    if (frame_valid_ && inputs == shown_frame_)
        return;
    shown_frame_ = std::move(inputs);
    frame_valid_ = true;

    const int view_w = settings.map_view_w;
    const int view_h = settings.map_view_h;
    BITMAP* back = back_buffer_.get();
    // Whatever the two pictures do not cover would otherwise keep the last frame's pixels.
    clear_bitmap(back);
    // blit clips to both bitmaps: a centred picture's negative position leaves black around it.
    blit_image(shown_picture(), back, scroll_.map_x, scroll_.map_y, 0, 0, view_w, view_h);
    blit_image(tile_palette_, back, 0, scroll_.palette_y, 0, view_h, view_w, view_h);
    const int white = makecol(255, 255, 255);
    if (settings.uncap_fps)
        textprintf_ex(back, font, 0, 0, white, 0, "%i/-- FPS", shown_frame_.fps);
    else
        textprintf_ex(back, font, 0, 0, white, 0, "%i/%i FPS", shown_frame_.fps, target_fps);
    draw_overlays(back);

    acquire_bitmap(screen);
    blit(back, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    release_bitmap(screen);
}

// Runs after every draw_frame of the main loop, even one that found nothing new to compose, so the
// rate shown counts frames that fell due, not repaints.
void viewer::count_frame()
{
    frame_count.fetch_add(1);
    // The timer thread raises draw_ticks meanwhile: the new count replaces exactly the one
    // it was computed from, or is computed again, so no tick is lost.
    const draw_tick_use use = draw_tick_use_for(settings.uncap_fps, settings.frame_skip);
    int ticks = draw_ticks.load();
    // When the exchange fails it loads the current count into ticks, so the next try computes from
    // fresh ticks.
    while (!draw_ticks.compare_exchange_weak(ticks, draw_ticks_after_frame(ticks, use))) {
    }
}

// Each pass does one thing: a waiting logic tick goes first, and a frame is considered only when
// none is left, so input catches up before drawing.
void viewer::run_main_loop()
{
    for (;;) {
        if (key[KEY_ESC]) {
            if (!help_shown_)
                return;
            // Esc is a key like any other for the key list: it closes it and no more.
            help_shown_ = false;
            invalidate_frame();
            wait_escape_released();
            was_down_[KEY_ESC] = true;
        }
        // Taken before the counters are tested, so a tick that comes in after the
        // test is seen by the wait below and cannot be slept through.
        const int ticks_seen = timer_ticks.load();
        bool idle = false;
        if (logic_ticks.load() > 0) {
            handle_input_tick();
            // Takes off just the tick handled; those the timer added meanwhile stay for the next
            // passes.
            logic_ticks.fetch_sub(1);
        } else if (frame_due(draw_ticks.load(), draw_divisor(settings.max_fps, target_fps))) {
            draw_frame();
            count_frame();
        } else {
            idle = true;
        }
        // With rest at 0 the loop never sleeps, not even when idle.
        if (settings.rest > 0) {
            rest(settings.rest);
            // Nothing can fall due before the next timer tick, so an idle pass sleeps
            // until it instead of waking every millisecond to find nothing to do.
            if (idle)
                timer_ticks.wait(ticks_seen);
        }
    }
}
