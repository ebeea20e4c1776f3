// What the viewer's frame loop keeps between logic ticks, and the step that moves it by
// one tick's keyboard and mouse. No display: the program takes the input snapshot and
// carries out the commands the step returns, so every key runs in a table test.
#pragma once

#include <bitset>
#include <climits>
#include <optional>
#include <vector>

#include "app/viewer/scroll.h"
#include "app/viewer/view_cache.h"
#include "map/geometry.h"

struct settings_t;

// Key codes as Allegro 4 numbers them; the program checks each against Allegro's own.
namespace view_key {
inline constexpr int slots = 127;  // Allegro's KEY_MAX: codes 0 to 126
inline constexpr int n0 = 27, n1 = 28;  // 1 ... 7 follow n1
inline constexpr int f1 = 47, f5 = 51, f6 = 52, f9 = 55;
inline constexpr int esc = 59, minus = 61, equals = 62;
inline constexpr int home = 78, pgup = 80, pgdn = 81;
inline constexpr int left = 82, right = 83, up = 84, down = 85;
inline constexpr int minus_pad = 88, plus_pad = 89;
} // namespace view_key

using key_states = std::bitset<view_key::slots>;

// The keyboard and mouse as one logic tick sees them.
struct input_snapshot {
    key_states keys;  // down, by code
    bool shift = false;
    bool ctrl = false;
    int pointer_x = 0, pointer_y = 0;
    // Allegro keeps the last position once the pointer has left the window.
    bool pointer_inside = true;
    bool left_button = false;
    int wheel = 0;  // wheel position: less is a turn down
    int screen_h = 0;  // the views are the settings' size; the sheet's ends with the screen
};

// A left-button drag under way.
struct drag_state {
    bool active = false;
    view_area area = view_area::none;  // where it began
    int x = 0, y = 0;                  // the pointer when last seen
    bool operator==(const drag_state&) const = default;
};

struct view_state {
    scroll_position scroll;
    int zoom = 0;
    unsigned layers = geo::all_layers;
    // The map's picture at 1:1 and the tile sheet's height, which the positions are held to.
    picture_size whole{};
    int sheet_h = 0;
    // Both pictures exist: before, the commands and the drag wait.
    bool ready = false;
    bool help_shown = false;
    drag_state drag;
    // Wheel position up to which wheel motion has been applied.
    int last_wheel = 0;
    // Frame rate aimed at: max_fps while the user scrolls, idle_fps otherwise.
    int target_fps = 0;
    key_states was_down;
    // Where the readout looks: the pointer, or -1, -1 while it is off the window.
    int readout_x = -1, readout_y = -1;
    // Where the pointer stood when input started. Allegro says it is over the window
    // from the start (on X and on Windows alike) until it first moves or leaves, wherever
    // it is, so until then it is taken as off the window.
    int start_x = INT_MIN, start_y = INT_MIN;
    bool pointer_known = false;
};

// What the program carries out after a step, in the order given.
enum class view_command {
    reload,            // F5: read the map file again
    open_map,          // F6: the "Open map file" dialog
    save_picture,      // F9: the picture of the layers shown as MAP.bmp
    zoom,              // zoom by `steps` levels (positive: out) about (x, y) of the map view
    toggle_layer,      // hide or show layer `steps`
    show_all_layers,   // 0
    redraw,            // compose the next frame in full: the key list opened or closed
    wait_escape_up,    // Esc closed the key list: wait until it is up, so it is no quit too
    quit,              // Esc
};

struct command {
    view_command what;
    int steps = 0;
    int x = 0, y = 0;
    bool operator==(const command&) const = default;
};

struct step_result {
    view_state state;
    std::vector<command> commands;
};

// The state before any input: the frame-rate target idle, the wheel where it stands.
view_state initial_view_state(const settings_t& s, int wheel);

// One logic tick: scrolling, drag, zoom, pages, layers, the key list and the commands.
step_result view_step(const view_state& state, const input_snapshot& in, const settings_t& s);

// Esc as the main loop sees it at every pass: quit, or close the key list and no more.
step_result escape_step(const view_state& state);

// The positions held to the pictures (nothing before both exist): at 1:1 a small
// picture keeps to the top left, zoomed out it is centred.
void clamp_view(view_state& v, const settings_t& s, int screen_h);
// The map view centred on the picture at the zoom shown.
void centre_view(view_state& v, const settings_t& s);
// Where a zoom to `level` (held to the levels offered) about view point (x, y) puts the map
// view: the level and the positions that keep the picture point under (x, y); nullopt
// when the level is the one shown. The program draws the view before taking it.
struct zoomed_view {
    int level;
    int map_x, map_y;
    bool operator==(const zoomed_view&) const = default;
};
std::optional<zoomed_view> zoom_target(const view_state& v, int level, int x, int y, const settings_t& s);
// Where another picture of size whole shows: centred at 1:1, or with the zoom and positions
// as they are, held to the new picture (a reload).
zoomed_view placed_view(const view_state& v, picture_size whole, bool centre, const settings_t& s);
// The height of the tile sheet's view under the map view.
int sheet_view_height(const settings_t& s, int screen_h);
