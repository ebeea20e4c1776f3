#include "app/viewer/view_state.h"

#include <algorithm>

#include "app/common/settings.h"
#include "render/view_maths.h"

namespace {

// The snapshot as scroll_step reads its input: the same at every reading, so wheel
// notches that arrive during the step are the next tick's.
class snapshot_input : public input_source {
public:
    explicit snapshot_input(const input_snapshot& in) : in_(in) {}
    bool arrow_down(arrow_key k) override
    {
        switch (k) {
        case arrow_key::left:
            return in_.keys[view_key::left];
        case arrow_key::up:
            return in_.keys[view_key::up];
        case arrow_key::right:
            return in_.keys[view_key::right];
        case arrow_key::down:
            return in_.keys[view_key::down];
        }
        return false;
    }
    bool shift_held() override { return in_.shift; }
    int pointer_x() override { return in_.pointer_x; }
    int pointer_y() override { return in_.pointer_y; }
    int wheel() override { return in_.wheel; }

private:
    const input_snapshot& in_;
};

void drag_step(view_state& v, const input_snapshot& in, const settings_t& s, view_area area)
{
    if (!in.left_button) {
        v.drag.active = false;
        return;
    }
    if (!v.drag.active) {
        v.drag = drag_state{true, area, in.pointer_x, in.pointer_y};
        return;
    }
    const int dx = in.pointer_x - v.drag.x, dy = in.pointer_y - v.drag.y;
    v.drag.x = in.pointer_x;
    v.drag.y = in.pointer_y;
    if (dx == 0 && dy == 0)
        return;
    // The picture follows the pointer: the view moves the other way.
    if (v.drag.area == view_area::map) {
        v.scroll.map_x -= dx;
        v.scroll.map_y -= dy;
    } else if (v.drag.area == view_area::sheet) {
        v.scroll.sheet_y -= dy;
    }
    v.target_fps = s.max_fps;
}

bool pressed(const view_state& v, const input_snapshot& in, int k)
{
    return in.keys[static_cast<size_t>(k)] && !v.was_down[static_cast<size_t>(k)];
}

void command_keys(view_state& v, const input_snapshot& in, const settings_t& s, view_area area,
                  std::vector<command>& out)
{
    const int view_w = s.map_view_w, view_h = s.map_view_h;
    auto key = [&](int k) { return pressed(v, in, k); };
    if (key(view_key::f5))
        out.push_back({view_command::reload});
    if (key(view_key::f6))
        out.push_back({view_command::open_map});
    // One save a press: held down, the key would save and report at every tick.
    if (key(view_key::f9))
        out.push_back({view_command::save_picture});
    if (key(view_key::f1)) {
        v.help_shown = true;
        out.push_back({view_command::redraw});
    }
    if (key(view_key::minus) || key(view_key::minus_pad))
        out.push_back({view_command::zoom, 1, view_w / 2, view_h / 2});
    if (key(view_key::equals) || key(view_key::plus_pad))
        out.push_back({view_command::zoom, -1, view_w / 2, view_h / 2});
    if (key(view_key::home))
        centre_view(v, s);
    if (key(view_key::pgup) || key(view_key::pgdn)) {
        const int sign = key(view_key::pgup) ? -1 : 1;
        if (area == view_area::map)
            v.scroll.map_y += sign * view_h;
        else if (area == view_area::sheet)
            v.scroll.sheet_y += sign * sheet_view_height(s, in.screen_h);
    }
    for (int layer = 0; layer < geo::drawn_layers; ++layer)
        if (key(view_key::n1 + layer))
            out.push_back({view_command::toggle_layer, layer});
    if (key(view_key::n0))
        out.push_back({view_command::show_all_layers});
}

} // namespace

view_state initial_view_state(const settings_t& s, int wheel)
{
    view_state v;
    v.target_fps = s.idle_fps;
    v.last_wheel = wheel;
    return v;
}

step_result view_step(const view_state& state, const input_snapshot& in, const settings_t& s)
{
    step_result r{state, {}};
    view_state& v = r.state;
    const view_area area = area_at(in.pointer_x, in.pointer_y, s.map_view_w, s.map_view_h, in.screen_h);
    // Ctrl turns the wheel over the map view into zoom, about the point under the pointer.
    if (v.ready && in.ctrl && area == view_area::map && in.wheel != v.last_wheel) {
        r.commands.push_back({view_command::zoom, v.last_wheel - in.wheel, in.pointer_x, in.pointer_y});
        v.last_wheel = in.wheel;
    }
    snapshot_input source(in);
    // Only scrolling counts as input here: a zoom by the wheel leaves the target idle.
    const bool active = scroll_step(source, s, in.screen_h, v.scroll, v.last_wheel);
    v.target_fps = active ? s.max_fps : s.idle_fps;
    // scroll_step holds positions at 0; a centred zoomed picture needs its own back
    // before any command works from them.
    clamp_view(v, s, in.screen_h);

    // Before the first frame there is no picture to reload, replace or save.
    if (!v.ready)
        return r;
    drag_step(v, in, s, area);
    if (v.help_shown) {
        // Any key closes the key list, and does nothing else. Esc is the main loop's:
        // taken here too, the loop would see it next with the list closed, and quit.
        for (int k = 1; k < view_key::slots; ++k)
            if (k != view_key::esc && pressed(v, in, k)) {
                v.help_shown = false;
                r.commands.push_back({view_command::redraw});
                break;
            }
    } else {
        command_keys(v, in, s, area, r.commands);
    }
    v.was_down = in.keys;
    clamp_view(v, s, in.screen_h);
    if (!in.pointer_inside || in.pointer_x != v.start_x || in.pointer_y != v.start_y)
        v.pointer_known = true;
    const bool over = v.pointer_known && in.pointer_inside;
    v.readout_x = over ? in.pointer_x : -1;
    v.readout_y = over ? in.pointer_y : -1;
    return r;
}

step_result escape_step(const view_state& state)
{
    step_result r{state, {}};
    if (!state.help_shown) {
        r.commands.push_back({view_command::quit});
        return r;
    }
    // Esc is a key like any other for the key list: it closes it and no more.
    r.state.help_shown = false;
    r.state.was_down[view_key::esc] = true;
    r.commands.push_back({view_command::redraw});
    r.commands.push_back({view_command::wait_escape_up});
    return r;
}

void clamp_view(view_state& v, const settings_t& s, int screen_h)
{
    if (!v.ready)
        return;
    v.scroll.map_x = clamp_axis(v.scroll.map_x, zoomed_size(v.whole.w, v.zoom), s.map_view_w, v.zoom > 0);
    v.scroll.map_y = clamp_axis(v.scroll.map_y, zoomed_size(v.whole.h, v.zoom), s.map_view_h, v.zoom > 0);
    v.scroll.sheet_y = clamp_axis(v.scroll.sheet_y, v.sheet_h, sheet_view_height(s, screen_h), false);
}

void centre_view(view_state& v, const settings_t& s)
{
    v.scroll.map_x = geo::centred_scroll(zoomed_size(v.whole.w, v.zoom), s.map_view_w);
    v.scroll.map_y = geo::centred_scroll(zoomed_size(v.whole.h, v.zoom), s.map_view_h);
}

std::optional<zoomed_view> zoom_target(const view_state& v, int level, int x, int y, const settings_t& s)
{
    const int view_w = s.map_view_w, view_h = s.map_view_h;
    level = std::clamp(level, 0, deepest_zoom_level(v.whole.w, v.whole.h, view_w, view_h));
    if (level == v.zoom)
        return std::nullopt;
    const int map_x = clamp_axis(keep_point(v.scroll.map_x, x, v.zoom, level), zoomed_size(v.whole.w, level), view_w,
                                 level > 0);
    const int map_y = clamp_axis(keep_point(v.scroll.map_y, y, v.zoom, level), zoomed_size(v.whole.h, level), view_h,
                                 level > 0);
    return zoomed_view{level, map_x, map_y};
}

zoomed_view placed_view(const view_state& v, picture_size whole, bool centre, const settings_t& s)
{
    const int view_w = s.map_view_w, view_h = s.map_view_h;
    if (centre)
        return zoomed_view{0, geo::centred_scroll(whole.w, view_w), geo::centred_scroll(whole.h, view_h)};
    const int level = std::min(v.zoom, deepest_zoom_level(whole.w, whole.h, view_w, view_h));
    return zoomed_view{level, clamp_axis(v.scroll.map_x, zoomed_size(whole.w, level), view_w, level > 0),
                       clamp_axis(v.scroll.map_y, zoomed_size(whole.h, level), view_h, level > 0)};
}

int sheet_view_height(const settings_t& s, int screen_h)
{
    return std::max(0, std::min(s.map_view_h, screen_h - s.map_view_h));
}
