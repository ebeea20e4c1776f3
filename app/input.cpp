#include "app/input.h"

#include <allegro.h>

#include "app/scroll.h"
#include "app/settings.h"
#include "app/state.h"
#include "app/viewer.h"
#include "map/map_file.h"
#include "render/map_image.h"
#include "render/save_picture.h"
#include "util/fatal.h"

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

// Replaces the current map by the file at map_path; the old one goes first,
// so a failed load ends the program holding no map.
void replace_map(bool centre)
{
    free_map(current_map);
    current_map = nullptr;
    current_map = load_map(map_path.c_str());
    destroy_bitmap(map_image);
    map_image = nullptr;
    build_map_image(centre);
    invalidate_frame();
}

void open_other_map()
{
    bool chosen = open_map_dialog();
    // Esc closes the dialog while it is still held; the loop must not take
    // that same press as the request to quit.
    while (key[KEY_ESC])
        rest(1);
    if (!chosen)
        return;
    map_path = dialog_path;
    replace_map(true);
}

void save_map_picture()
{
    // With depth 0 an 8-bit screen has no palette of ours: write the one in use.
    PALETTE in_use;
    const RGB* palette = screen_palette;
    if (settings.depth != 8) {
        get_palette(in_use);
        palette = in_use;
    }
    std::string error = save_picture(map_path + ".bmp", map_image, palette);
    if (!error.empty())
        report_error("%s", error.c_str());
}

} // namespace

void handle_input_tick()
{
    poll_mouse();
    allegro_input in;
    scroll_position pos{map_scroll_x, map_scroll_y, palette_scroll_y};
    bool input_active = scroll_step(in, settings, SCREEN_H, pos, last_mouse_z);
    map_scroll_x = pos.map_x;
    map_scroll_y = pos.map_y;
    palette_scroll_y = pos.palette_y;
    target_fps = input_active ? settings.max_fps : settings.idle_fps;

    // Before the first frame there is no picture to reload, replace or save.
    if (!map_image)
        return;
    if (key[KEY_F5])
        replace_map(false);
    if (key[KEY_F6])
        open_other_map();
    if (key[KEY_F9])
        save_map_picture();
}
