// The viewer: its settings, the map shown, the tiles, the pictures and the view, and the
// paced main loop that shows them.
#pragma once

#include <allegro.h>

#include <memory>
#include <optional>
#include <string>

#include "app/scroll.h"
#include "app/settings.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"

// Size of dialog_path, and the size the dialog is told it has.
inline constexpr int dialog_path_capacity = 1024;
inline constexpr int dialog_path_announced = 170;

struct bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

class viewer {
public:
    // After the screen mode is set: the tiles take the screen's depth.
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
    // Reads keyboard and mouse once: scrolling, the frame-rate target and the commands.
    void handle_input_tick();
    // Runs logic ticks and paced frames until Esc is down.
    void run_main_loop();

    const settings_t settings;
    const bitmap_factory_fn factory;
    PALETTE screen_palette{};
    // Wheel position up to which wheel motion has been applied.
    int last_mouse_z = 0;
    // Frame rate aimed at: max_fps while the user scrolls, idle_fps otherwise.
    int target_fps;

private:
    void build_map_image(bool centre);
    void build_tile_palette();
    void replace_map(bool centre);
    void open_other_map();
    void save_map_picture();
    void count_frame();
    // Makes the next frame compose and show in full: the screen or a picture changed
    // behind the frame's back (the file dialog drew over it, map_image was rebuilt).
    void invalidate_frame() { frame_valid_ = false; }

    std::unique_ptr<tile_set> tiles_;
    std::optional<map_data> map_;
    std::string map_path_;
    // The file dialog's text, kept between dialogs so each one starts at the last choice.
    char dialog_path_[dialog_path_capacity] = "";
    bitmap_ptr map_image_;
    bitmap_ptr tile_palette_;
    bitmap_ptr back_buffer_;
    scroll_position scroll_;

    // Everything a frame's picture depends on once both pictures exist. An idle viewer
    // would otherwise clear, compose and push the same frame to the X server thirty
    // times a second.
    struct frame_inputs {
        int map_x, map_y, palette_y;
        int fps, target;
        bool operator==(const frame_inputs&) const = default;
    };
    frame_inputs shown_frame_{};
    bool frame_valid_ = false;

    // F9 as it was at the last tick: a held key saves once, and shows at most one message.
    bool save_key_down_ = false;
};
