// The logic step: scrolling, zoom, layers, the readout, the frame-rate target and the
// reload, open and save commands.
#include <allegro.h>

#include <optional>

#include "app/report.h"
#include "app/view_maths.h"
#include "app/viewer.h"
#include "render/export_picture.h"
#include "render/tile_sheet.h"
#include "util/safe_output.h"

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

bool ctrl_held()
{
    return (key_shifts & KB_CTRL_FLAG) != 0;
}

} // namespace

void viewer::reload_map()
{
    auto switched = switch_map(map_path_, false);
    if (switched) {
        show_status("Reloaded " + map_path_);
        return;
    }
    // Esc stopped the new picture: the map shown stays, and so does the press's Esc.
    if (switched.err().kind == util::error_kind::cancelled)
        wait_escape_released();
    else
        report(switched.err());
}

void viewer::open_other_map()
{
    bool chosen = open_map_dialog();
    // Esc closes the dialog while it is still held; the loop must not take
    // that same press as the request to quit.
    wait_escape_released();
    if (!chosen)
        return;
    auto switched = switch_map(dialog_path_, true);
    if (!switched) {
        if (switched.err().kind == util::error_kind::cancelled)
            wait_escape_released();
        else
            report(switched.err());
    }
}

void viewer::save_map_picture()
{
    // With depth 0 an 8-bit screen has no palette of ours: write the one in use.
    gfx::pixel_format f = format;
    if (f.depth == 8 && settings.depth != 8)
        f = screen_format();
    const std::string path = map_path_ + ".bmp";
    std::optional<util::error> error;
    bool stopped = false;
    // Band by band, as the exporter writes it: the whole picture is never in memory.
    if (auto out = util::output_file::open(path); !out) {
        error = out.err();
    } else {
        render_options render;
        render.layers = layers_;
        render.threads = pool;
        export_options options;
        options.format = picture_format::bmp;
        options.pixels = f;
        options.threads = pool;
        options.progress = late_progress("Saving the picture - Esc stops");
        auto written = export_map(*map_, *tiles_, render, whole_picture(*map_), options, (*out)->stream());
        end_progress();
        if (!written) {
            const util::error& e = written.err();
            stopped = progress_stopped_ || e.kind == util::error_kind::cancelled;
            // A failed write is told as the output's failure, naming the file.
            error = e.of_output ? (*out)->failure(e.why, e.kind) : e;
        } else if (auto done = (*out)->commit(); !done) {
            error = done.err();
        }
    }
    if (stopped) {
        // The older file stays; the Esc that stopped the save is not also a quit.
        wait_escape_released();
    } else if (error) {
        report(*error);
    } else {
        show_status("Saved " + path);
    }
    invalidate_frame();
}

void viewer::handle_drag()
{
    const bool down = (mouse_b & 1) != 0;
    if (!down) {
        dragging_ = false;
        return;
    }
    if (!dragging_) {
        dragging_ = true;
        drag_area_ = area_at(mouse_x, mouse_y, settings.map_view_w, settings.map_view_h, SCREEN_H);
        drag_x_ = mouse_x;
        drag_y_ = mouse_y;
        return;
    }
    const int dx = mouse_x - drag_x_, dy = mouse_y - drag_y_;
    drag_x_ = mouse_x;
    drag_y_ = mouse_y;
    if (dx == 0 && dy == 0)
        return;
    // The picture follows the pointer: the view moves the other way.
    if (drag_area_ == view_area::map) {
        scroll_.map_x -= dx;
        scroll_.map_y -= dy;
    } else if (drag_area_ == view_area::palette) {
        scroll_.palette_y -= dy;
    }
    target_fps = settings.max_fps;
}

void viewer::handle_commands()
{
    const int view_w = settings.map_view_w, view_h = settings.map_view_h;
    const view_area area = area_at(mouse_x, mouse_y, view_w, view_h, SCREEN_H);

    if (key[KEY_F5] && !was_down_[KEY_F5])
        reload_map();
    if (pressed(KEY_F6))
        open_other_map();
    // One save a press: held down, the key would save and report at every tick.
    if (pressed(KEY_F9))
        save_map_picture();
    if (pressed(KEY_F1)) {
        help_shown_ = true;
        invalidate_frame();
    }

    if (pressed(KEY_MINUS) || pressed(KEY_MINUS_PAD))
        zoom_to(zoom_ + 1, view_w / 2, view_h / 2);
    if (pressed(KEY_EQUALS) || pressed(KEY_PLUS_PAD))
        zoom_to(zoom_ - 1, view_w / 2, view_h / 2);
    if (pressed(KEY_HOME))
        centre_map_view();
    if (pressed(KEY_PGUP) || pressed(KEY_PGDN)) {
        const int sign = pressed(KEY_PGUP) ? -1 : 1;
        if (area == view_area::map)
            scroll_.map_y += sign * view_h;
        else if (area == view_area::palette)
            scroll_.palette_y += sign * sheet_view_h();
    }
    for (int layer = 0; layer < geo::drawn_layers; ++layer)
        if (pressed(KEY_1 + layer))
            set_layers(layers_ ^ (1u << layer));
    if (pressed(KEY_0))
        set_layers(geo::all_layers);
}

std::string viewer::readout_text()
{
    const int view_w = settings.map_view_w, view_h = settings.map_view_h;
    // Allegro keeps the last position once the pointer has left the window.
    const bool inside = mouse_on_screen() != 0;
    const readout_key k{inside ? mouse_x : -1, inside ? mouse_y : -1, scroll_.map_x, scroll_.map_y,
                        scroll_.palette_y, zoom_, layers_, map_serial_};
    if (readout_for_ && *readout_for_ == k)
        return readout_;
    readout_for_ = k;
    const std::string hidden = hidden_layers_note(layers_);
    switch (area_at(k.x, k.y, view_w, view_h, SCREEN_H)) {
    case view_area::none:
        return std::string();
    case view_area::palette: {
        const int columns = sheet_columns_for(view_w);
        const int column = mouse_x / 64;
        const int row = (scroll_.palette_y + mouse_y - view_h) / 32;
        const int tile = column < columns ? row * columns + column : -1;
        return sheet_readout(tile, settings.tiles003) + hidden;
    }
    case view_area::map:
        break;
    }
    // The middle of the picture pixels the view pixel stands for.
    const int f = zoom_factor(zoom_);
    const int px = (scroll_.map_x + mouse_x) * f + f / 2;
    const int py = (scroll_.map_y + mouse_y) * f + f / 2;
    const auto cell = geo::cell_at(px, py, map_->max_x, map_->max_y);
    cell_ids ids{};
    if (cell)
        for (int layer = 0; layer < geo::drawn_layers; ++layer)
            ids[static_cast<size_t>(layer)] = cells_->id(cell->x, cell->y, layer);
    auto owner = owner_of_pixel(*cells_, *tiles_, layers_, px, py);
    if (!owner)
        return owner.err().what;
    return map_readout(cell, ids, *owner) + hidden;
}

void viewer::handle_input_tick()
{
    poll_mouse();
    allegro_input in;
    // Ctrl turns the wheel over the map view into zoom, about the point under the pointer.
    if (prepared_ && ctrl_held() &&
        area_at(mouse_x, mouse_y, settings.map_view_w, settings.map_view_h, SCREEN_H) == view_area::map) {
        const int z = mouse_z;
        if (z != last_mouse_z) {
            zoom_to(zoom_ - (z - last_mouse_z), mouse_x, mouse_y);
            last_mouse_z = z;
            target_fps = settings.max_fps;
        }
    }
    bool input_active = scroll_step(in, settings, SCREEN_H, scroll_, last_mouse_z);
    target_fps = input_active ? settings.max_fps : settings.idle_fps;
    // scroll_step holds positions at 0; a centred zoomed picture needs its own back
    // before any command works from them.
    clamp_positions();

    // Before the first frame there is no picture to reload, replace or save.
    if (!prepared_)
        return;
    handle_drag();
    if (help_shown_) {
        // Any key closes the key list, and does nothing else. Esc is the main loop's:
        // taken here too, the loop would see it next with the list closed, and quit.
        for (int k = 1; k < KEY_MAX; ++k)
            if (k != KEY_ESC && pressed(k)) {
                help_shown_ = false;
                invalidate_frame();
                break;
            }
    } else {
        handle_commands();
    }
    for (int k = 0; k < KEY_MAX; ++k)
        was_down_[static_cast<size_t>(k)] = key[k] != 0;
    clamp_positions();
    readout_ = readout_text();
}
