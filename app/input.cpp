// The logic step: scrolling, the frame-rate target and the reload, open and save commands.
#include <allegro.h>

#include "app/report.h"
#include "app/viewer.h"
#include "render/save_picture.h"

namespace {

// Allegro keeps key, key_shifts and the mouse up to date in the background.
class allegro_input : public input_source {
public:
    bool arrow_down(arrow_key k) override
    {
        switch (k) {
        case arrow_key::left:
            return key[KEY_LEFT];
        case arrow_key::up:
            return key[KEY_UP];
        case arrow_key::right:
            return key[KEY_RIGHT];
        case arrow_key::down:
            return key[KEY_DOWN];
        }
        return false;
    }
    bool shift_held() override { return (key_shifts & KB_SHIFT_FLAG) != 0; }
    int pointer_x() override { return mouse_x; }
    int pointer_y() override { return mouse_y; }
    int wheel() override { return mouse_z; }
};

} // namespace

// Replaces the current map by the file at map_path; the old one goes first,
// so a failed load ends the program holding no map.
void viewer::replace_map(bool centre)
{
    map_.reset();
    auto loaded = load_map(map_path_);
    if (!loaded)
        fail(loaded.err());
    map_.emplace(std::move(*loaded));
    map_image_.reset();
    build_map_image(centre);
    invalidate_frame();
}

void viewer::open_other_map()
{
    bool chosen = open_map_dialog();
    // Esc closes the dialog while it is still held; the loop must not take
    // that same press as the request to quit.
    while (key[KEY_ESC])
        rest(1);
    if (!chosen)
        return;
    map_path_ = dialog_path_;
    replace_map(true);
}

void viewer::save_map_picture()
{
    // With depth 0 an 8-bit screen has no palette of ours: write the one in use.
    PALETTE in_use;
    const RGB* palette = screen_palette;
    if (settings.depth != 8) {
        get_palette(in_use);
        palette = in_use;
    }
    std::string error = save_picture(map_path_ + ".bmp", map_image_.get(), palette);
    if (!error.empty())
        report_error(error);
}

void viewer::handle_input_tick()
{
    poll_mouse();
    allegro_input in;
    bool input_active = scroll_step(in, settings, SCREEN_H, scroll_, last_mouse_z);
    target_fps = input_active ? settings.max_fps : settings.idle_fps;

    // Before the first frame there is no picture to reload, replace or save.
    if (!map_image_)
        return;
    if (key[KEY_F5])
        replace_map(false);
    if (key[KEY_F6])
        open_other_map();
    // The key stays down for many ticks, and a failed save's message box for as long as
    // the user takes: only the press itself saves.
    const bool save_key = key[KEY_F9];
    if (save_key && !save_key_down_)
        save_map_picture();
    save_key_down_ = save_key;
}
