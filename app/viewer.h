// The viewer: its settings, the map shown, the tiles, the pictures and the view, and the
// paced main loop that shows them.
#pragma once

#include <allegro.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screen_image.h"
#include "app/scroll.h"
#include "app/settings.h"
#include "gfx/image.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "render/pick.h"

// Size of dialog_path; the dialog is told this size, so its field takes as many characters.
inline constexpr int dialog_path_capacity = 1024;

struct bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

// The keys, as the F1 panel and --help list them.
extern const char* const key_help[];

class viewer {
public:
    // After the screen mode is set: the tiles take the screen's depth and layout (and,
    // at 8 bits, the palette the depth setting chooses, which the viewer selects).
    viewer(const settings_t& s, bitmap_factory_fn factory);

    // Loads the first map; the error to end start-up with when it cannot.
    util::result<void> open_first(const std::string& path);
    // Creates back_buffer at the screen's size; false when the factory cannot.
    bool make_back_buffer();

    // Runs the "Open map file" dialog; true when the user confirmed, dialog_path then holds the choice.
    bool open_map_dialog();
    const char* dialog_path() const { return dialog_path_; }

    // Composes one frame into back_buffer and shows it; the first frame builds the two pictures.
    // A frame that would show exactly what the screen already shows is not composed again.
    void draw_frame();
    // Reads keyboard and mouse once: scrolling, zoom, the frame-rate target and the commands.
    void handle_input_tick();
    // Runs logic ticks and paced frames until Esc is down.
    void run_main_loop();

    const settings_t settings;
    const bitmap_factory_fn factory;
    // The screen's depth, colour layout and palette, which every picture is made in.
    const gfx::pixel_format format;
    // Wheel position up to which wheel motion has been applied.
    int last_mouse_z = 0;
    // Frame rate aimed at: max_fps while the user scrolls, idle_fps otherwise.
    int target_fps;

private:
    // The 1:1 picture of map with the layers shown, a progress bar on the screen while it
    // is drawn; "Cancelled" when Esc was pressed meanwhile.
    util::result<gfx::image> build_picture(const map_data& map, tile_set& tiles, unsigned layers);
    void build_first_pictures();
    // Lets the readout's pick look only near the pointer.
    void measure_cells();
    void build_tile_palette();
    // Loads the map at path and its picture, then puts both in place of the current ones;
    // on any failure the current map stays as it was.
    util::result<void> switch_map(const std::string& path, bool centre);
    void reload_map();
    void open_other_map();
    void save_map_picture();
    void set_layers(unsigned layers);
    // The picture at the current zoom level, built when first needed; false when the
    // build was cancelled or failed (the level then goes back).
    bool ensure_zoomed_picture();
    void zoom_to(int level, int anchor_x, int anchor_y);
    gfx::image_view shown_picture() const;
    void centre_map_view();
    void clamp_positions();
    int sheet_view_h() const;
    void handle_drag();
    void handle_commands();
    std::string readout_text();
    void show_status(const std::string& text);
    // Reports an error in a message box and on the readout line, and goes on.
    void report(const util::error& e);
    void draw_overlays(BITMAP* back);
    void count_frame();
    // Waits until Esc is up, so one press that ended a dialog or a build is not also a quit.
    static void wait_escape_released();
    bool pressed(int k) const { return key[k] && !was_down_[static_cast<size_t>(k)]; }
    // Makes the next frame compose and show in full: the screen or a picture changed
    // behind the frame's back (the file dialog drew over it, map_image was rebuilt).
    void invalidate_frame() { frame_valid_ = false; }

    tile_set_options tile_options_for_map(const std::string& path) const;

    std::unique_ptr<tile_set> tiles_;
    std::optional<map_data> map_;
    std::optional<map_cells> cells_;
    std::string map_path_;
    // The file dialog's text, kept between dialogs so each one starts at the last choice.
    char dialog_path_[dialog_path_capacity] = "";
    gfx::image map_image_;
    // Reduced pictures by zoom level; index 0 stays empty (map_image_ is 1:1).
    std::vector<gfx::image> reduced_;
    int zoom_ = 0;
    unsigned layers_ = geo::all_layers;
    gfx::image tile_palette_;
    bitmap_ptr back_buffer_;
    scroll_position scroll_;

    std::array<bool, KEY_MAX> was_down_{};
    bool help_shown_ = false;
    bool dragging_ = false;
    view_area drag_area_ = view_area::none;
    int drag_x_ = 0, drag_y_ = 0;
    std::string status_;
    std::chrono::steady_clock::time_point status_until_{};
    std::string readout_;
    // Picture and pointer the readout was worked out for.
    struct readout_key {
        int x, y, map_x, map_y, palette_y, zoom;
        unsigned layers;
        const uint8_t* picture;
        bool operator==(const readout_key&) const = default;
    };
    std::optional<readout_key> readout_for_;

    // Everything a frame's picture depends on once both pictures exist. An idle viewer
    // would otherwise clear, compose and push the same frame to the X server thirty
    // times a second.
    struct frame_inputs {
        int map_x, map_y, palette_y;
        int fps, target;
        int zoom;
        bool help;
        std::string line;
        bool operator==(const frame_inputs&) const = default;
    };
    frame_inputs shown_frame_{};
    bool frame_valid_ = false;

};
