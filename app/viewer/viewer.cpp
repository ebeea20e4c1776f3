#include "app/viewer/viewer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/common/map_places.h"
#include "app/viewer/pacing.h"
#include "app/common/report.h"
#include "app/viewer/timers.h"
#include "render/view_maths.h"
#include "render/render_map.h"
#include "render/tile_sheet.h"
#include "util/memory.h"
#include "util/text.h"
#include "util/path_text.h"

namespace fs = std::filesystem;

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

// Seconds a task runs before its progress bar shows: a frame that takes less goes
// without one, and without Esc stopping it (a quick Esc is the quit it looks like).
constexpr double progress_delay = 0.3;

// Drawn straight onto the screen by the thread that waits for the build; Esc stops it,
// and *stopped then tells the caller that the build's failure is the user's doing.
class progress_bar {
public:
    progress_bar(int view_w, int view_h, bool* stopped, const char* title = "Building the picture - Esc stops")
        : view_w_(view_w), view_h_(view_h), stopped_(stopped), title_(title)
    {
    }

    bool operator()(double done)
    {
        if (escape_down()) {
            *stopped_ = true;
            return false;
        }
        const int w = std::max(16, std::min(view_w_ - 32, 400));
        const int h = 12;
        const int x0 = (view_w_ - w) / 2;
        const int y0 = std::max(12, view_h_ / 2 - h / 2);
        const int filled = static_cast<int>((w - 4) * std::clamp(done, 0.0, 1.0));
        const int white = makecol(255, 255, 255);
        acquire_screen();
        rectfill(screen, x0 - 2, y0 - 12, x0 + w + 1, y0 + h + 1, makecol(0, 0, 0));
        textout_centre_ex(screen, font, title_, view_w_ / 2, y0 - 10, white, -1);
        rect(screen, x0, y0, x0 + w - 1, y0 + h - 1, white);
        if (filled > 0)
            rectfill(screen, x0 + 2, y0 + 2, x0 + 1 + filled, y0 + h - 3, white);
        release_screen();
        return true;
    }

private:
    int view_w_, view_h_;
    bool* stopped_;
    const char* title_;
};

bool cancelled(const util::error& e)
{
    return e.kind == util::error_kind::cancelled;
}

// The build's error, of the cancelled kind when the progress bar stopped it.
template <typename T>
util::result<T> as_stopped(util::result<T> r, bool stopped)
{
    if (r || !stopped)
        return r;
    util::error e = r.err();
    e.kind = util::error_kind::cancelled;
    return e;
}

} // namespace

namespace {

// The screen's format, with the depth setting's palette selected first when it has one.
gfx::pixel_format chosen_format(const settings_t& s)
{
    select_depth_palette(s);
    return screen_format();
}

} // namespace

void select_depth_palette(const settings_t& s)
{
    if (auto colours = depth_palette(s)) {
        PALETTE selected;
        to_allegro_palette(*colours, selected);
        set_palette(selected);
    }
}

bool choose_map_file(char* path, int capacity)
{
    int w = static_cast<int>(SCREEN_W * 0.75);
    int h = static_cast<int>(SCREEN_H * 0.75);
    // Two extensions in the filter: with one, the dialog would add it to a name typed
    // without one ("zz" opening "zz.TKZ"), and the name is to be opened as typed.
    if (file_select_ex("Open map file", path, "tkz;TKZ", capacity, w, h) == 0)
        return false;
#ifdef _WIN32
    // A name typed with '/' still gives a path in the system's own separators.
    std::replace(path, path + std::strlen(path), '/', '\\');
#endif
    return true;
}

viewer::viewer(const settings_t& s, bitmap_factory_fn f, util::thread_pool& p)
    : settings(s), factory(f), pool(p), format(chosen_format(s)),
      tiles_(std::make_unique<tile_set>(tile_options_for(s, format))),
      blocks_(static_cast<uint64_t>(s.view_cache_mb) << 20)
{
    // Blocks come and go on many threads; an evicted one must leave the resident memory.
    // The smallest is 256 x 256 at 8 bits.
    util::return_freed_blocks_from(std::size_t{view_block_side} * view_block_side);
    state_ = initial_view_state(s, 0);
}

tile_set_options viewer::tile_options_for_map(const std::string& path) const
{
    return tile_options_beside(settings, format, path);
}

util::result<void> viewer::open_first(const std::string& path)
{
    auto loaded = TRY(load_map(path));
    map_path_ = path;
    map_.emplace(std::move(loaded));
    cells_.emplace(*map_);
    tiles_ = std::make_unique<tile_set>(tile_options_for_map(path));
    return {};
}

bool viewer::make_back_buffer()
{
    back_buffer_.reset(factory(SCREEN_W, SCREEN_H));
    return back_buffer_ != nullptr;
}

void viewer::remember_choice(const char* path)
{
    std::snprintf(dialog_path_, sizeof dialog_path_, "%s", path);
}

bool viewer::open_map_dialog()
{
    // A map given on the command line: its neighbours are the likely next choice.
    if (dialog_path_[0] == '\0' && !map_path_.empty()) {
        std::error_code ec;
        fs::path folder = fs::absolute(util::path_of(map_path_), ec).parent_path();
        std::string start = util::text_of(folder.make_preferred());
        if (!ec && !start.empty() && start.back() != static_cast<char>(fs::path::preferred_separator))
            start += static_cast<char>(fs::path::preferred_separator);
        // A folder too long for the field is left out: the dialog then starts in the working one.
        if (!ec && start.size() < sizeof dialog_path_)
            remember_choice(start.c_str());
    }
    bool chosen = choose_map_file(dialog_path_, sizeof dialog_path_);
    invalidate_frame();
    return chosen;
}

std::function<bool(double)> viewer::late_progress(const char* title)
{
    const auto start = std::chrono::steady_clock::now();
    progress_stopped_ = false;
    progress_bar bar(settings.map_view_w, settings.map_view_h, &progress_stopped_, title);
    return [this, start, bar](double done) mutable {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < progress_delay)
            return true;
        if (!bar_drawn_) {
            bar_drawn_ = true;
            select_mouse_cursor(MOUSE_CURSOR_BUSY);
        }
        return bar(done);
    };
}

void viewer::end_progress()
{
    if (!bar_drawn_)
        return;
    bar_drawn_ = false;
    select_mouse_cursor(MOUSE_CURSOR_ARROW);
    invalidate_frame();
}

util::result<prepared_map> viewer::prepare(const map_data& map, tile_set& tiles, unsigned layers)
{
    render_options options;
    options.layers = layers;
    // Every tile of the layers is loaded here: a hostile library can make that slow.
    options.progress = late_progress("Building the picture - Esc stops");
    auto prepared = prepare_map(map, tiles, options, pool);
    end_progress();
    return as_stopped(std::move(prepared), progress_stopped_);
}

view_request viewer::view_at(int level, int x, int y, unsigned layers, picture_size whole) const
{
    view_request r;
    r.level = level;
    r.layers = layers;
    r.view = gfx::rect{x, y, settings.map_view_w, settings.map_view_h};
    r.whole = whole;
    r.format = format;
    return r;
}

view_request viewer::shown_view() const
{
    return view_at(state_.zoom, state_.scroll.map_x, state_.scroll.map_y, state_.layers, state_.whole);
}

util::result<void> viewer::draw_view(view_block_cache& cache, const prepared_map& prepared, const view_request& r)
{
    auto drawn = draw_view_blocks(cache, prepared, r, pool, late_progress("Building the picture - Esc stops"));
    end_progress();
    return as_stopped(std::move(drawn), progress_stopped_);
}

void viewer::draw_failed(const util::error& e)
{
    if (cancelled(e))
        wait_escape_released();
    else
        report(e);
}

namespace {

picture_size size_of(const map_data& map)
{
    const gfx::rect r = whole_picture(map);
    return picture_size{r.w, r.h};
}

} // namespace

std::optional<int> viewer::prepare_first_map()
{
    auto prepared = prepare(*map_, *tiles_, state_.layers);
    if (!prepared) {
        // Esc during the first build is the quit it would have been a moment later.
        if (cancelled(prepared.err()))
            return 0;
        report_error(prepared.err().text());
        return failure_status;
    }
    prepared_.emplace(std::move(*prepared));
    state_.whole = size_of(*map_);
    ++map_serial_;
    overview_due_ = true;
    thumbnails_due_ = true;
    centre_view(state_, settings);
    measure_cells();
    return std::nullopt;
}

std::optional<int> viewer::build_first_pictures()
{
    if (auto end = prepare_first_map())
        return end;
    select_mouse_cursor(MOUSE_CURSOR_BUSY);
    auto sheet = render_tile_sheet(*tiles_, settings.tiles003, sheet_columns_for(settings.map_view_w), SCREEN_W);
    select_mouse_cursor(MOUSE_CURSOR_ARROW);
    invalidate_frame();
    if (!sheet) {
        report_error(explain_sheet_failure(sheet.err(), *tiles_, settings.tiles003).text());
        return failure_status;
    }
    tile_sheet_ = std::move(*sheet);
    state_.sheet_h = tile_sheet_.height();
    state_.ready = true;
    // The first view's blocks, so that a failure to draw them ends start-up as the others do.
    auto drawn = draw_view(blocks_, *prepared_, shown_view());
    if (!drawn) {
        if (cancelled(drawn.err()))
            return 0;
        report_error(drawn.err().text());
        return failure_status;
    }
    return std::nullopt;
}

struct viewer::overview_task {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    // Its own cache, without a budget: the levels were chosen to fit the viewer's.
    view_block_cache made{UINT64_MAX};
    std::thread thread;
};

viewer::~viewer()
{
    stop_overview();
    thumbnails_.reset();
}

void viewer::start_overview()
{
    stop_overview();
    const int depth = format.depth;
    const int deepest = deepest_zoom_level(state_.whole.w, state_.whole.h, settings.map_view_w, settings.map_view_h);
    int first = deepest + 1;
    while (first > 1 && overview_bytes(first - 1, deepest, state_.whole, depth) <= blocks_.budget() / 8)
        --first;
    if (first > deepest)
        return;
    auto task = std::make_unique<overview_task>();
    overview_task* t = task.get();
    const view_request r = shown_view();
    const prepared_map* prepared = &*prepared_;
    try {
        t->thread = std::thread([t, prepared, r, workers = &pool, first, deepest] {
            // Failures and a stop only leave the levels to be drawn when shown.
            static_cast<void>(draw_overview_blocks(t->made, *prepared, r, *workers, first, deepest,
                                                   [t](double) { return !t->stop.load(); }));
            t->done.store(true);
        });
    } catch (const std::system_error&) {
        return;  // no thread: the levels are drawn when shown
    }
    overview_ = std::move(task);
}

void viewer::stop_overview()
{
    if (!overview_)
        return;
    overview_->stop.store(true);
    overview_->thread.join();
    overview_.reset();
}

void viewer::collect_overview()
{
    if (!overview_ || !overview_->done.load())
        return;
    overview_->thread.join();
    if (!overview_->stop.load())
        overview_->made.move_into(blocks_);
    overview_.reset();
}

void viewer::measure_cells()
{
    // Only a shortcut for the readout: unmeasured cells (a tile of a hidden layer that
    // cannot be had) give the same answers, looking at more cells.
    if (!cells_->measure(*tiles_))
        cells_.emplace(*map_);
}

util::result<void> viewer::switch_map(const std::string& path, bool centre)
{
    auto loaded = TRY(load_map(path));
    // A map from another folder may find its libraries beside it: a tile set of its own.
    tile_set_options options = tile_options_for_map(path);
    std::unique_ptr<tile_set> other;
    if (options.folders != tiles_->options().folders)
        other = std::make_unique<tile_set>(options);
    auto prepared = TRY(prepare(loaded, other ? *other : *tiles_, state_.layers));

    // Where the new map shows: centred at 1:1, or the view as it is, held to the new picture.
    const picture_size whole = size_of(loaded);
    const zoomed_view placed = placed_view(state_, whole, centre, settings);
    const int level = placed.level, x = placed.map_x, y = placed.map_y;
    // The old map's blocks stay until the new view is drawn.
    view_block_cache blocks(blocks_.budget());
    TRY(draw_view(blocks, prepared, view_at(level, x, y, state_.layers, whole)));

    stop_overview();
    map_.emplace(std::move(loaded));
    cells_.emplace(*map_);
    blocks_ = std::move(blocks);
    prepared_.emplace(std::move(prepared));
    if (other)
        tiles_ = std::move(other);
    map_path_ = path;
    state_.whole = whole;
    ++map_serial_;
    overview_due_ = true;
    thumbnails_due_ = true;
    readout_for_.reset();
    measure_cells();
    state_.zoom = level;
    state_.scroll.map_x = x;
    state_.scroll.map_y = y;
    clamp_positions();
    invalidate_frame();
    return {};
}

void viewer::set_layers(unsigned layers)
{
    if (layers == state_.layers)
        return;
    auto prepared = prepare(*map_, *tiles_, layers);
    if (!prepared) {
        draw_failed(prepared.err());
        return;
    }
    const view_request r = view_at(state_.zoom, state_.scroll.map_x, state_.scroll.map_y, layers, state_.whole);
    auto drawn = draw_view(blocks_, *prepared, r);
    if (!drawn) {
        draw_failed(drawn.err());
        return;
    }
    stop_overview();
    state_.layers = layers;
    prepared_.emplace(std::move(*prepared));
    overview_due_ = true;
    readout_for_.reset();
    clamp_positions();
}

void viewer::zoom_to(int level, int anchor_x, int anchor_y)
{
    const auto target = zoom_target(state_, level, anchor_x, anchor_y, settings);
    if (!target)
        return;
    // A finished overview may hold the level's blocks already.
    collect_overview();
    auto drawn = draw_view(blocks_, *prepared_, view_at(target->level, target->map_x, target->map_y, state_.layers,
                                                        state_.whole));
    if (!drawn) {
        draw_failed(drawn.err());
        return;
    }
    state_.zoom = target->level;
    state_.scroll.map_x = target->map_x;
    state_.scroll.map_y = target->map_y;
    clamp_positions();
    readout_for_.reset();
}

void viewer::clamp_positions()
{
    clamp_view(state_, settings, SCREEN_H);
}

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
    while (escape_down())
        rest(1);
}

void viewer::draw_overlays(BITMAP* back)
{
    const int white = makecol(255, 255, 255);
    const int black = makecol(0, 0, 0);
    const int view_w = settings.map_view_w;
    const int view_h = settings.map_view_h;
    const int line_h = text_height(font);
    if (state_.help_shown) {
        int rows = 0;
        int widest = 0;
        for (; key_help[rows]; ++rows)
            widest = std::max(widest, text_length(font, key_help[rows]));
        const int w = widest + 16, h = (rows + 2) * (line_h + 2) + 8;
        const int x0 = std::max(0, (view_w - w) / 2), y0 = std::max(0, (view_h - h) / 2);
        rectfill(back, x0, y0, x0 + w - 1, y0 + h - 1, black);
        rect(back, x0, y0, x0 + w - 1, y0 + h - 1, white);
        textout_ex(back, font, "Keys (any key closes this list)", x0 + 8, y0 + 6, white, -1);
        for (int i = 0; i < rows; ++i)
            textout_ex(back, font, key_help[i], x0 + 8, y0 + 6 + (i + 2) * (line_h + 2), white, -1);
        // The two large users of memory, each against its budget, in a line of its own below.
        const std::string memory =
            util::format_text("Memory: tiles %.1f of %i MiB, view cache %.1f of %i MiB",
                        static_cast<double>(tiles_->memory_used()) / (1 << 20), settings.tile_memory_mb,
                        static_cast<double>(blocks_.used()) / (1 << 20), settings.view_cache_mb);
        const int mw = text_length(font, memory.c_str()) + 16;
        const int mx = std::max(0, (view_w - mw) / 2), my = y0 + h + 2;
        rectfill(back, mx, my, mx + mw - 1, my + line_h + 7, black);
        textout_ex(back, font, memory.c_str(), mx + 8, my + 4, white, -1);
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
    const std::string line =
        std::chrono::steady_clock::now() < status_until_ ? status_ : readout_;
    frame_inputs inputs{state_.scroll.map_x, state_.scroll.map_y, state_.scroll.sheet_y, shown_fps.load(),
                        settings.uncap_fps ? -1 : state_.target_fps, state_.zoom, state_.layers, map_serial_,
                        state_.help_shown, line};
    if (frame_valid_ && inputs == shown_frame_)
        return;

    collect_overview();
    // The blocks this frame needs, all drawn before any of it shows.
    blocks_.next_frame();
    const view_request view = shown_view();
    auto drawn = draw_view(blocks_, *prepared_, view);
    if (!drawn) {
        if (!frame_shown_) {
            // Nothing shows yet: Esc is the quit it would be a moment later, a failure ends it.
            if (cancelled(drawn.err())) {
                end_status_ = 0;
            } else {
                report_error(drawn.err().text());
                end_status_ = failure_status;
            }
            return;
        }
        draw_failed(drawn.err());
        // The frame shown stays, and the view goes back to it.
        state_.scroll.map_x = shown_frame_.map_x;
        state_.scroll.map_y = shown_frame_.map_y;
        invalidate_frame();
        return;
    }
    shown_frame_ = std::move(inputs);
    frame_valid_ = true;
    frame_shown_ = true;

    const int view_w = settings.map_view_w;
    const int view_h = settings.map_view_h;
    BITMAP* back = back_buffer_.get();
    clear_bitmap(back);
    // Only the blocks' parts inside the picture are copied: a centred picture's negative
    // position leaves black around it.
    blit_view_blocks(blocks_, view, back);
    blit_image(tile_sheet_, back, 0, state_.scroll.sheet_y, 0, view_h, view_w, view_h);
    const int white = makecol(255, 255, 255);
    // The scale shown follows the frame rate: "1:1", and "1:4" two levels out.
    const int scale = zoom_factor(state_.zoom);
    if (settings.uncap_fps)
        textprintf_ex(back, font, 0, 0, white, 0, "%i/-- FPS 1:%i", shown_frame_.fps, scale);
    else
        textprintf_ex(back, font, 0, 0, white, 0, "%i/%i FPS 1:%i", shown_frame_.fps, state_.target_fps, scale);
    draw_overlays(back);

    acquire_bitmap(screen);
    blit(back, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    release_bitmap(screen);

    // Once the frame shows: the user sees the map while the zoomed-out pictures are made.
    if (overview_due_) {
        overview_due_ = false;
        start_overview();
    }
    if (thumbnails_due_) {
        thumbnails_due_ = false;
        thumbnails_.reset();
        if (!thumbnail_cache_.empty())
            thumbnails_ = std::make_unique<background_thumbnails>(thumbnail_cache_, map_path_, settings,
                                                                  tiles_->options().folders);
    }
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

int viewer::run_main_loop()
{
    for (;;) {
        if (end_status_)
            return *end_status_;
        if (escape_down()) {
            step_result step = escape_step(state_);
            state_ = std::move(step.state);
            for (const command& c : step.commands) {
                if (c.what == view_command::quit)
                    return 0;
                carry_out(c);
            }
        }
        // Taken before the counters are tested, so a tick that comes in after the
        // test is seen by the wait below and cannot be slept through.
        const int ticks_seen = timer_ticks.load();
        const loop_pass pass =
            next_pass(logic_ticks.load(), draw_ticks.load(), draw_divisor(settings.max_fps, state_.target_fps));
        if (pass == loop_pass::input) {
            handle_input_tick();
            logic_ticks.fetch_sub(1);
        } else if (pass == loop_pass::frame) {
            draw_frame();
            count_frame();
        }
        const bool idle = pass == loop_pass::idle;
        if (settings.rest > 0) {
            rest(settings.rest);
            // Nothing can fall due before the next timer tick, so an idle pass sleeps
            // until it instead of waking every millisecond to find nothing to do.
            if (idle)
                timer_ticks.wait(ticks_seen);
        }
    }
}
