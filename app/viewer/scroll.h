// The scrolling part of the input step, written against an abstract input so it runs without a display.
#pragma once

struct settings_t;

// Which view the pointer is over.
enum class view_area { none, map, sheet };

// The area holding (x, y) for views of view_w x view_h on a screen screen_h high.
view_area area_at(int x, int y, int view_w, int view_h, int screen_h);

enum class arrow_key { left, up, right, down };

// The live keyboard and mouse; read afresh at each call, as the wheel loop needs.
class input_source {
public:
    virtual ~input_source() = default;
    virtual bool arrow_down(arrow_key k) = 0;
    virtual bool shift_held() = 0;
    virtual int pointer_x() = 0;
    virtual int pointer_y() = 0;
    virtual int wheel() = 0;
};

// The three scroll positions the input step moves.
struct scroll_position {
    int map_x = 0;
    int map_y = 0;
    int sheet_y = 0;
};

// Arrows, wheel and clamp of one logic tick; last_wheel catches up with the wheel.
// True when any arrow was down or the wheel had moved (the tick counts as input).
bool scroll_step(input_source& in, const settings_t& s, int screen_h, scroll_position& pos, int& last_wheel);
