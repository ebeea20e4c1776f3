#include "app/viewer/scroll.h"

#include <climits>
#include <cstdint>

#include "app/common/settings.h"

view_area area_at(int x, int y, int view_w, int view_h, int screen_h)
{
    if (x < 0 || x >= view_w)
        return view_area::none;
    if (y >= 0 && y < view_h)
        return view_area::map;
    if (y >= view_h && y < screen_h)
        return view_area::sheet;
    return view_area::none;
}

namespace {

int step_of(input_source& in, const settings_t& s)
{
    return in.shift_held() ? s.scroll_speed_fast : s.scroll_speed;
}

// The position that a move of the view under the pointer changes; none outside the
// views, and none for Left and Right over the sheet.
int* moved_position(input_source& in, const settings_t& s, int screen_h, scroll_position& pos, bool vertical)
{
    switch (area_at(in.pointer_x(), in.pointer_y(), s.map_view_w, s.map_view_h, screen_h)) {
    case view_area::map:
        return vertical ? &pos.map_y : &pos.map_x;
    case view_area::sheet:
        return vertical ? &pos.sheet_y : nullptr;
    case view_area::none:
        break;
    }
    return nullptr;
}

// A position moved by steps of step pixels, in 64 bits and held within int: a wheel
// spun far enough, or an arrow held long enough, never wraps a position around.
void move_by(int& position, int64_t steps, int64_t step)
{
    int64_t moved = position + steps * step;
    if (moved > INT_MAX)
        moved = INT_MAX;
    if (moved < INT_MIN)
        moved = INT_MIN;
    position = static_cast<int>(moved);
}

// One arrow's move: Left and Up towards 0, Right and Down away from it.
void apply_arrow(input_source& in, const settings_t& s, int screen_h, scroll_position& pos, arrow_key k)
{
    int sign = (k == arrow_key::left || k == arrow_key::up) ? -1 : 1;
    if (int* p = moved_position(in, s, screen_h, pos, k == arrow_key::up || k == arrow_key::down))
        move_by(*p, sign, step_of(in, s));
}

// One wheel notch; sign +1 scrolls down (towards larger y).
void apply_notch(input_source& in, const settings_t& s, int screen_h, scroll_position& pos, int sign)
{
    if (int* p = moved_position(in, s, screen_h, pos, true))
        move_by(*p, sign, int64_t{step_of(in, s)} * s.mouse_scroll_speed);
}

} // namespace

bool scroll_step(input_source& in, const settings_t& s, int screen_h, scroll_position& pos, int& last_wheel)
{
    bool active = false;
    for (arrow_key k : {arrow_key::left, arrow_key::up, arrow_key::right, arrow_key::down}) {
        if (in.arrow_down(k)) {
            active = true;
            apply_arrow(in, s, screen_h, pos, k);
        }
    }

    // The wheel is read again at every notch, so notches arriving meanwhile are applied
    // too. Only an applied notch counts as input: a turn that is undone before the loop
    // reads the wheel again moved nothing.
    if (in.wheel() < last_wheel) {
        while (in.wheel() < last_wheel) {
            apply_notch(in, s, screen_h, pos, 1);
            --last_wheel;
            active = true;
        }
    }
    if (in.wheel() > last_wheel) {
        while (in.wheel() > last_wheel) {
            apply_notch(in, s, screen_h, pos, -1);
            ++last_wheel;
            active = true;
        }
    }

    if (pos.map_y < 0)
        pos.map_y = 0;
    if (pos.map_x < 0)
        pos.map_x = 0;
    if (pos.sheet_y < 0)
        pos.sheet_y = 0;
    return active;
}
