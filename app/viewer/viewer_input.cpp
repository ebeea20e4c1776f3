// The program's side of the logic step: the one place the keyboard and mouse are read,
// the commands of the view state carried out (reload, open, save, zoom, layers), and
// the readout.
#include <allegro.h>

#include <optional>

#include "app/common/map_places.h"
#include "app/common/report.h"
#include "render/view_maths.h"
#include "app/viewer/viewer.h"
#include "export/export_picture.h"
#include "render/tile_sheet.h"
#include "util/safe_output.h"

// Allegro's key codes are the ones the view state names.
static_assert(view_key::slots == KEY_MAX && view_key::esc == KEY_ESC && view_key::n0 == KEY_0 &&
              view_key::n1 == KEY_1 && view_key::n1 + 6 == KEY_7 && view_key::f1 == KEY_F1 &&
              view_key::f5 == KEY_F5 && view_key::f6 == KEY_F6 && view_key::f9 == KEY_F9);
static_assert(view_key::minus == KEY_MINUS && view_key::equals == KEY_EQUALS && view_key::home == KEY_HOME &&
              view_key::pgup == KEY_PGUP && view_key::pgdn == KEY_PGDN && view_key::left == KEY_LEFT &&
              view_key::right == KEY_RIGHT && view_key::up == KEY_UP && view_key::down == KEY_DOWN &&
              view_key::minus_pad == KEY_MINUS_PAD && view_key::plus_pad == KEY_PLUS_PAD);

// Allegro keeps key, key_shifts and the mouse up to date in the background.
input_snapshot read_input()
{
    poll_mouse();
    input_snapshot in;
    for (int k = 0; k < KEY_MAX; ++k)
        in.keys[static_cast<size_t>(k)] = key[k] != 0;
    in.shift = (key_shifts & KB_SHIFT_FLAG) != 0;
    in.ctrl = (key_shifts & KB_CTRL_FLAG) != 0;
    in.pointer_x = mouse_x;
    in.pointer_y = mouse_y;
    in.pointer_inside = mouse_on_screen() != 0;
    in.left_button = (mouse_b & 1) != 0;
    in.wheel = mouse_z;
    in.screen_h = SCREEN_H;
    return in;
}

bool escape_down()
{
    return key[KEY_ESC] != 0;
}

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
    // Never the map itself, its settings or its libraries, whatever MAP.bmp links to.
    if (auto out = util::output_file::open(path, util::saved_wording,
                                           inputs_of_map(map_path_, settings_path_for(map_path_), tiles_->options().folders));
        !out) {
        error = out.err();
    } else {
        render_options render;
        render.layers = state_.layers;
        export_options options;
        options.format = picture_format::bmp;
        options.pixels = f;
        options.progress = late_progress("Saving the picture - Esc stops");
        auto written = export_map(*map_, *tiles_, render, whole_picture(*map_), options, pool, (*out)->stream());
        end_progress();
        if (!written) {
            const util::error& e = written.err();
            stopped = progress_stopped_ || e.kind == util::error_kind::cancelled;
            error = (*out)->worded(e);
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

void viewer::carry_out(const command& c)
{
    const unsigned bit = 1u << (c.steps & 31);
    switch (c.what) {
    case view_command::reload:
        reload_map();
        break;
    case view_command::open_map:
        open_other_map();
        break;
    case view_command::save_picture:
        save_map_picture();
        break;
    case view_command::zoom:
        zoom_to(state_.zoom + c.steps, c.x, c.y);
        break;
    case view_command::toggle_layer:
        set_layers(state_.layers ^ bit);
        break;
    case view_command::show_all_layers:
        set_layers(geo::all_layers);
        break;
    case view_command::redraw:
        invalidate_frame();
        break;
    case view_command::wait_escape_up:
        wait_escape_released();
        break;
    case view_command::quit:
        break;  // the main loop's
    }
}

std::string viewer::readout_text()
{
    const int view_w = settings.map_view_w, view_h = settings.map_view_h;
    const int mx = state_.readout_x, my = state_.readout_y;
    const readout_key k{mx, my, state_.scroll.map_x, state_.scroll.map_y,
                        state_.scroll.sheet_y, state_.zoom, state_.layers, map_serial_};
    if (readout_for_ && *readout_for_ == k)
        return readout_;
    readout_for_ = k;
    const std::string hidden = hidden_layers_note(state_.layers);
    switch (area_at(k.x, k.y, view_w, view_h, SCREEN_H)) {
    case view_area::none:
        return std::string();
    case view_area::sheet: {
        const int columns = sheet_columns_for(view_w);
        const int column = mx / 64;
        const int row = (state_.scroll.sheet_y + my - view_h) / 32;
        const int tile = column < columns ? row * columns + column : -1;
        return sheet_readout(tile, settings.tiles003) + hidden;
    }
    case view_area::map:
        break;
    }
    // The middle of the picture pixels the view pixel stands for.
    const int f = zoom_factor(state_.zoom);
    const int px = (state_.scroll.map_x + mx) * f + f / 2;
    const int py = (state_.scroll.map_y + my) * f + f / 2;
    const auto cell = geo::cell_at(px, py, map_->max_x, map_->max_y);
    cell_ids ids{};
    if (cell)
        for (int layer = 0; layer < geo::drawn_layers; ++layer)
            ids[static_cast<size_t>(layer)] = cells_->id(cell->x, cell->y, layer);
    auto owner = owner_of_pixel(*cells_, *tiles_, state_.layers, px, py);
    if (!owner)
        return owner.err().what;
    return map_readout(cell, ids, *owner) + hidden;
}

void viewer::start_input()
{
    const input_snapshot in = read_input();
    state_.last_wheel = in.wheel;
    state_.start_x = in.pointer_x;
    state_.start_y = in.pointer_y;
}

void viewer::handle_input_tick()
{
    step_result step = view_step(state_, read_input(), settings);
    state_ = std::move(step.state);
    bool long_command = false;
    for (const command& c : step.commands) {
        carry_out(c);
        long_command = long_command || (c.what != view_command::redraw && c.what != view_command::quit);
    }
    if (!state_.ready)
        return;
    // A dialog or a rebuild takes its time: keys that went down meanwhile are theirs, not presses.
    if (long_command)
        state_.was_down = read_input().keys;
    clamp_positions();
    readout_ = readout_text();
}
