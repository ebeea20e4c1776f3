// app/viewer/: the viewer (tarnmap), the only program that uses Allegro: its window and input, the view state, the block cache and the screen.
// The viewer: its settings, the map shown, the tiles, the pictures and the view, and the
// paced main loop that shows them.
#pragma once

#include <allegro.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/map_thumbnails.h"
#include "app/viewer/screen_image.h"
#include "app/viewer/scroll.h"
#include "app/common/settings.h"
#include "app/viewer/view_blocks.h"
#include "app/viewer/view_state.h"
#include "gfx/image.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "render/pick.h"
#include "render/render_map.h"
#include "util/parallel.h"

// Size of dialog_path; the dialog is told this size, so its field takes as many characters.
inline constexpr int dialog_path_capacity = 1024;

struct bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

// The keys, as the F1 panel and --help list them.
extern const char* const key_help[];

// The "Open map file" dialog, starting at path (the working folder when it is empty);
// true when the user confirmed, path then holding the choice. path holds capacity bytes.
bool choose_map_file(char* path, int capacity);

// At depth 8, the palette the depth setting chooses, selected; nothing at other depths.
void select_depth_palette(const settings_t& s);

// The one place the keyboard and mouse are read: the snapshot of a logic tick, and Esc
// alone for the main loop, the progress bar and the waits.
input_snapshot read_input();
bool escape_down();

// Written in two files by concern: viewer.cpp the map, the frame and the main loop;
// viewer_input.cpp the input tick, the commands it carries out and the readout.
class viewer {
public:
    // After the screen mode is set: the tiles take the screen's depth and layout (and,
    // at 8 bits, the palette the depth setting chooses, which the viewer selects). The
    // blocks are drawn by pool, which outlives the viewer.
    viewer(const settings_t& s, bitmap_factory_fn factory, util::thread_pool& pool);
    // Stops the overview's work and the thumbnails', if they run.
    ~viewer();

    // The maps opened from now on get thumbnails in cache (empty: none).
    void write_thumbnails_to(std::string cache) { thumbnail_cache_ = std::move(cache); }
    // Loads the first map; the error to end start-up with when it cannot.
    util::result<void> open_first(const std::string& path);
    // Creates back_buffer at the screen's size; false when the factory cannot.
    bool make_back_buffer();

    // Runs the "Open map file" dialog at the last choice, or else in the current map's
    // folder; true when the user confirmed, dialog_path_ then holds the choice.
    bool open_map_dialog();
    // The choice made before the viewer started, where the next dialog starts.
    void remember_choice(const char* path);

    // Composes one frame into back_buffer and shows it, drawing the map view's blocks it
    // lacks first; the first frame also builds the tile sheet. A frame that would show
    // exactly what the screen already shows is not composed again.
    void draw_frame();
    // A progress callback for a long task: nothing for the first moments, then a bar
    // titled title on the screen, which Esc stops.
    std::function<bool(double done)> late_progress(const char* title);
    // After a task given late_progress: the frame is composed again when the bar showed.
    void end_progress();
    // The wheel as it stands is where wheel motion starts counting; after the mouse is installed.
    void start_input();
    // Reads keyboard and mouse once, steps the view by them and carries out its commands.
    void handle_input_tick();
    // Resolves the first map, draws the blocks of its first view and builds the tile
    // sheet; nullopt when all are there, else the status to end start-up with: 0 when Esc
    // stopped the work, 1 when it failed (the message shown).
    std::optional<int> build_first_pictures();
    // Runs logic ticks and paced frames until Esc is down; after build_first_pictures.
    // The program's exit status: 0, or 1 when no frame could be shown (the message shown).
    int run_main_loop();

    const settings_t settings;
    const bitmap_factory_fn factory;
    util::thread_pool& pool;
    // The screen's depth, colour layout and palette, which every picture is made in.
    const gfx::pixel_format format;

private:
    // The map resolved to its tiles for drawing with those layers.
    util::result<prepared_map> prepare(const map_data& map, tile_set& tiles, unsigned layers);
    // What the map view shows at a level and position, with the layers prepared.
    view_request view_at(int level, int x, int y, unsigned layers, picture_size whole) const;
    // The view as the state shows it.
    view_request shown_view() const;
    // Draws the blocks of the view that cache lacks; a draw that lasts shows a progress
    // bar on the screen, and Esc then cancels it with an error of the cancelled kind.
    util::result<void> draw_view(view_block_cache& cache, const prepared_map& prepared, const view_request& r);
    // The first map resolved to its tiles; nullopt when it is, else the status to end
    // start-up with, as build_first_pictures.
    std::optional<int> prepare_first_map();
    // Starts drawing, on a thread of its own, the whole pictures of the deepest zoom
    // levels, as far as an eighth of the cache's budget holds them, so that zooming out
    // to them is immediate; frames go on meanwhile.
    void start_overview();
    // Stops the overview's thread and drops what it made: prepared_ is about to change.
    void stop_overview();
    // Hands a finished overview's blocks to the cache.
    void collect_overview();
    // Lets the readout's pick look only near the pointer.
    void measure_cells();
    // Loads the map at path and draws its view, then puts both in place of the current
    // ones; on any failure the current map stays as it was.
    util::result<void> switch_map(const std::string& path, bool centre);
    void reload_map();
    void open_other_map();
    void save_map_picture();
    void set_layers(unsigned layers);
    // Reports a failed draw of the view, or waits for the Esc that cancelled it.
    void draw_failed(const util::error& e);
    void zoom_to(int level, int anchor_x, int anchor_y);
    // One command of a step, carried out on the state as it is by then.
    void carry_out(const command& c);
    void clamp_positions();
    std::string readout_text();
    void show_status(const std::string& text);
    // Reports an error in a message box and on the readout line, and goes on.
    void report(const util::error& e);
    void draw_overlays(BITMAP* back);
    void count_frame();
    // Waits until Esc is up, so one press that ended a dialog or a build is not also a quit.
    static void wait_escape_released();
    // Makes the next frame compose and show in full: the screen or a picture changed
    // behind the frame's back (the file dialog or a progress bar drew over it).
    void invalidate_frame() { frame_valid_ = false; }

    tile_set_options tile_options_for_map(const std::string& path) const;

    std::unique_ptr<tile_set> tiles_;
    std::optional<map_data> map_;
    std::optional<map_cells> cells_;
    std::string map_path_;
    // The file dialog's text, kept between dialogs so each one starts at the last choice.
    char dialog_path_[dialog_path_capacity] = "";
    // The map resolved with layers_, from which every block is drawn.
    std::optional<prepared_map> prepared_;
    // Counts the maps put in place, so that the readout knows a new one.
    unsigned map_serial_ = 0;
    // The blocks of the map view at every level and set of layers drawn so far, within
    // the view_cache_mb budget; no whole picture is kept.
    view_block_cache blocks_;
    gfx::image tile_sheet_;
    bitmap_ptr back_buffer_;
    // Scroll, zoom, layers, drag, key list and readout position: what the input steps.
    view_state state_;
    std::string status_;
    std::chrono::steady_clock::time_point status_until_{};
    std::string readout_;
    // Picture and pointer the readout was worked out for.
    struct readout_key {
        int x, y, map_x, map_y, sheet_y, zoom;
        unsigned layers;
        unsigned map;
        bool operator==(const readout_key&) const = default;
    };
    std::optional<readout_key> readout_for_;

    // Everything a frame's picture depends on once both pictures exist. An idle viewer
    // would otherwise clear, compose and push the same frame to the X server thirty
    // times a second.
    struct frame_inputs {
        int map_x, map_y, sheet_y;
        int fps, target;
        int zoom;
        unsigned layers, map;
        bool help;
        std::string line;
        bool operator==(const frame_inputs&) const = default;
    };
    frame_inputs shown_frame_{};
    bool frame_valid_ = false;
    bool frame_shown_ = false;
    // The overview is started after the next frame shows: the map or its layers changed.
    bool overview_due_ = false;
    struct overview_task;
    std::unique_ptr<overview_task> overview_;
    // The cache the maps' thumbnails go to (empty: none), and whether the map shown has
    // none started yet: they are made once its first frame shows.
    std::string thumbnail_cache_;
    bool thumbnails_due_ = false;
    std::unique_ptr<background_thumbnails> thumbnails_;
    // Whether a late_progress bar has drawn over the screen since end_progress.
    bool bar_drawn_ = false;
    // Whether Esc stopped the task given the last late_progress: its failure is the user's doing.
    bool progress_stopped_ = false;
    // Set when the first frame cannot be drawn: the status run_main_loop ends with.
    std::optional<int> end_status_;

};
