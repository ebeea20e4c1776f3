#include "app/viewer/view_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/common/settings.h"

namespace {

// What one logic tick sees: the keys held, the pointer, the left button and the wheel.
struct tick {
    std::vector<int> keys = {};
    int x = 100, y = 100;  // over the map view unless told
    bool button = false;
    int wheel = 0;
    bool shift = false, ctrl = false;
    bool inside = true;
};

input_snapshot snapshot_of(const tick& t)
{
    input_snapshot in;
    for (int k : t.keys)
        in.keys.set(static_cast<size_t>(k));
    in.pointer_x = t.x;
    in.pointer_y = t.y;
    in.left_button = t.button;
    in.wheel = t.wheel;
    in.shift = t.shift;
    in.ctrl = t.ctrl;
    in.pointer_inside = t.inside;
    in.screen_h = 768;
    return in;
}

// Targets told apart: the step must choose one.
settings_t test_settings()
{
    settings_t s;
    s.idle_fps = 30;
    s.max_fps = 100;
    return s;
}

// A 2048 x 1280 map at 1:1 in the 800 x 384 view, a 2000-pixel sheet in the 384 rows under it.
view_state ready_state()
{
    view_state v = initial_view_state(test_settings(), 0);
    v.ready = true;
    v.whole = picture_size{2048, 1280};
    v.sheet_h = 2000;
    v.scroll = scroll_position{500, 400, 100};
    return v;
}

// The view after a run of ticks, and every command they gave in order.
step_result run(view_state v, const std::vector<tick>& ticks)
{
    std::vector<command> all;
    for (const tick& t : ticks) {
        step_result r = view_step(v, snapshot_of(t), test_settings());
        v = r.state;
        all.insert(all.end(), r.commands.begin(), r.commands.end());
    }
    return {v, all};
}

const char* name_of(view_command c)
{
    switch (c) {
    case view_command::reload:
        return "reload";
    case view_command::open_map:
        return "open_map";
    case view_command::save_picture:
        return "save_picture";
    case view_command::zoom:
        return "zoom";
    case view_command::toggle_layer:
        return "toggle_layer";
    case view_command::show_all_layers:
        return "show_all_layers";
    case view_command::redraw:
        return "redraw";
    case view_command::wait_escape_up:
        return "wait_escape_up";
    case view_command::quit:
        return "quit";
    }
    return "?";
}

} // namespace

// Found by gtest for readable failures: "zoom(1 at 400,192)".
void PrintTo(const command& c, std::ostream* os)
{
    *os << name_of(c.what) << "(" << c.steps << " at " << c.x << "," << c.y << ")";
}

void PrintTo(const zoomed_view& z, std::ostream* os)
{
    *os << "level " << z.level << " at " << z.map_x << "," << z.map_y;
}

namespace {

struct expected_view {
    int map_x, map_y, sheet_y;
    bool help;
    int target_fps;
};

struct step_case {
    const char* name;
    std::vector<tick> ticks;
    std::vector<command> commands;
    expected_view after;
};

void PrintTo(const step_case& c, std::ostream* os)
{
    *os << c.name;
}

class view_steps : public testing::TestWithParam<step_case> {};

TEST_P(view_steps, give_the_state_and_commands_of_the_keys_and_mouse)
{
    const step_case& c = GetParam();
    const step_result r = run(ready_state(), c.ticks);
    EXPECT_EQ(r.commands, c.commands);
    EXPECT_EQ(r.state.scroll.map_x, c.after.map_x);
    EXPECT_EQ(r.state.scroll.map_y, c.after.map_y);
    EXPECT_EQ(r.state.scroll.sheet_y, c.after.sheet_y);
    EXPECT_EQ(r.state.help_shown, c.after.help);
    EXPECT_EQ(r.state.target_fps, c.after.target_fps);
}

namespace k = view_key;
using vc = view_command;
const command save{vc::save_picture};
const command redraw{vc::redraw};

INSTANTIATE_TEST_SUITE_P(
    keys, view_steps,
    testing::Values(
        step_case{"nothing_held_is_idle_and_moves_nothing", {{}}, {}, {500, 400, 100, false, 30}},
        step_case{"f9_held_for_three_ticks_saves_once", {{{k::f9}}, {{k::f9}}, {{k::f9}}}, {save},
                  {500, 400, 100, false, 30}},
        step_case{"f9_pressed_twice_saves_twice", {{{k::f9}}, {}, {{k::f9}}}, {save, save}, {500, 400, 100, false, 30}},
        step_case{"f5_reloads", {{{k::f5}}}, {{vc::reload}}, {500, 400, 100, false, 30}},
        step_case{"f6_opens_the_dialog", {{{k::f6}}}, {{vc::open_map}}, {500, 400, 100, false, 30}},
        step_case{"minus_zooms_out_about_the_view_centre", {{{k::minus}}}, {{vc::zoom, 1, 400, 192}},
                  {500, 400, 100, false, 30}},
        step_case{"keypad_minus_zooms_out", {{{k::minus_pad}}}, {{vc::zoom, 1, 400, 192}}, {500, 400, 100, false, 30}},
        step_case{"equals_zooms_in", {{{k::equals}}}, {{vc::zoom, -1, 400, 192}}, {500, 400, 100, false, 30}},
        step_case{"keypad_plus_zooms_in", {{{k::plus_pad}}}, {{vc::zoom, -1, 400, 192}}, {500, 400, 100, false, 30}},
        step_case{"layer_key_3_toggles_layer_2", {{{k::n1 + 2}}}, {{vc::toggle_layer, 2}}, {500, 400, 100, false, 30}},
        step_case{"layer_key_7_toggles_layer_6", {{{k::n1 + 6}}}, {{vc::toggle_layer, 6}}, {500, 400, 100, false, 30}},
        step_case{"zero_shows_every_layer", {{{k::n0}}}, {{vc::show_all_layers}}, {500, 400, 100, false, 30}}),
    [](const testing::TestParamInfo<step_case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    scrolling, view_steps,
    testing::Values(
        step_case{"right_arrow_with_shift_takes_the_fast_step", {{.keys = {k::right}, .shift = true}}, {},
                  {505, 400, 100, false, 100}},
        step_case{"down_arrow_over_the_sheet_moves_the_sheet", {{.keys = {k::down}, .y = 500}}, {},
                  {500, 400, 102, false, 100}},
        step_case{"wheel_notch_down_over_the_map", {{.wheel = -1}}, {}, {500, 416, 100, false, 100}},
        step_case{"wheel_notch_up_over_the_sheet", {{.y = 500, .wheel = 1}}, {}, {500, 400, 84, false, 100}},
        step_case{"ctrl_wheel_over_the_map_zooms_about_the_pointer_and_scrolls_not",
                  {{.x = 300, .y = 200, .wheel = -2, .ctrl = true}}, {{vc::zoom, 2, 300, 200}},
                  {500, 400, 100, false, 30}},
        step_case{"ctrl_wheel_over_the_sheet_scrolls_it", {{.y = 500, .wheel = -1, .ctrl = true}}, {},
                  {500, 400, 116, false, 100}},
        step_case{"home_centres_the_map_view", {{{k::home}}}, {}, {624, 448, 100, false, 30}},
        step_case{"page_down_over_the_map_scrolls_a_view_height", {{{k::pgdn}}}, {}, {500, 784, 100, false, 30}},
        step_case{"page_down_over_the_sheet_scrolls_its_view_height", {{.keys = {k::pgdn}, .y = 500}}, {},
                  {500, 400, 484, false, 30}},
        step_case{"page_up_held_scrolls_once", {{{k::pgup}}, {{k::pgup}}}, {}, {500, 16, 100, false, 30}},
        step_case{"page_up_twice_stops_at_the_top", {{{k::pgup}}, {}, {{k::pgup}}}, {}, {500, 0, 100, false, 30}},
        step_case{"page_down_outside_the_views_moves_nothing", {{.keys = {k::pgdn}, .x = 900}}, {},
                  {500, 400, 100, false, 30}}),
    [](const testing::TestParamInfo<step_case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    drag, view_steps,
    testing::Values(
        step_case{"press_alone_moves_nothing", {{.x = 200, .y = 200, .button = true}}, {}, {500, 400, 100, false, 30}},
        step_case{"map_follows_the_pointer",
                  {{.x = 200, .y = 200, .button = true}, {.x = 190, .y = 170, .button = true}}, {},
                  {510, 430, 100, false, 100}},
        step_case{"released_drag_leaves_the_view_and_goes_idle",
                  {{.x = 200, .y = 200, .button = true}, {.x = 190, .y = 170, .button = true}, {.x = 50, .y = 50}},
                  {}, {510, 430, 100, false, 30}},
        step_case{"sheet_drag_moves_only_the_sheet_even_over_the_map",
                  {{.x = 100, .y = 500, .button = true}, {.x = 150, .y = 300, .button = true}}, {},
                  {500, 400, 300, false, 100}},
        step_case{"drag_stops_at_the_left_edge",
                  {{.x = 0, .y = 0, .button = true}, {.x = 700, .y = 300, .button = true}}, {},
                  {0, 100, 100, false, 100}},
        step_case{"drag_begun_outside_the_views_moves_nothing",
                  {{.x = 900, .y = 100, .button = true}, {.x = 700, .y = 50, .button = true}}, {},
                  {500, 400, 100, false, 100}}),
    [](const testing::TestParamInfo<step_case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    key_list, view_steps,
    testing::Values(
        step_case{"f1_shows_it", {{{k::f1}}}, {redraw}, {500, 400, 100, true, 30}},
        step_case{"the_next_key_closes_it_and_does_nothing_else", {{{k::f1}}, {}, {{k::f9}}}, {redraw, redraw},
                  {500, 400, 100, false, 30}},
        step_case{"f1_held_does_not_close_it", {{{k::f1}}, {{k::f1}}}, {redraw}, {500, 400, 100, true, 30}},
        step_case{"esc_is_left_to_the_main_loop", {{{k::f1}}, {{k::esc}}}, {redraw}, {500, 400, 100, true, 30}},
        step_case{"page_keys_while_shown_only_close_it", {{{k::f1}}, {{k::pgdn}}}, {redraw, redraw},
                  {500, 400, 100, false, 30}},
        step_case{"an_arrow_closes_it_and_still_scrolls", {{{k::f1}}, {{k::left}}}, {redraw, redraw},
                  {498, 400, 100, false, 100}}),
    [](const testing::TestParamInfo<step_case>& info) { return std::string(info.param.name); });

TEST(view_step, before_the_pictures_only_scrolling_works_and_nothing_is_held_to_them)
{
    view_state v = ready_state();
    v.ready = false;
    v.scroll = scroll_position{5000, 0, 0};
    const step_result r = view_step(v, snapshot_of({.keys = {k::f9, k::right, k::n1}}), test_settings());
    EXPECT_TRUE(r.commands.empty());
    EXPECT_EQ(r.state.scroll.map_x, 5002);
    EXPECT_EQ(r.state.target_fps, 100);
    // Keys are not taken as seen: pressed once the pictures exist, they act.
    EXPECT_FALSE(r.state.was_down[k::f9]);
}

TEST(view_step, a_zoomed_out_picture_smaller_than_the_view_is_centred)
{
    view_state v = ready_state();
    v.zoom = 2;  // 512 x 320 in the 800 x 384 view
    const step_result r = view_step(v, snapshot_of({}), test_settings());
    EXPECT_EQ(r.state.scroll.map_x, 256 - 400);
    EXPECT_EQ(r.state.scroll.map_y, 160 - 192);
}

TEST(view_step, the_readout_follows_the_pointer_and_forgets_it_outside_the_window)
{
    step_result r = view_step(ready_state(), snapshot_of({.x = 321, .y = 123}), test_settings());
    EXPECT_EQ(r.state.readout_x, 321);
    EXPECT_EQ(r.state.readout_y, 123);
    r = view_step(r.state, snapshot_of({.x = 321, .y = 123, .inside = false}), test_settings());
    EXPECT_EQ(r.state.readout_x, -1);
    EXPECT_EQ(r.state.readout_y, -1);
}

// Allegro reports the pointer over the window from the start, wherever it is, until it moves.
TEST(view_step, the_readout_waits_until_the_pointer_has_moved_or_left_since_the_start)
{
    view_state start = ready_state();
    start.start_x = 400;
    start.start_y = 300;
    step_result r = view_step(start, snapshot_of({.x = 400, .y = 300}), test_settings());
    EXPECT_EQ(r.state.readout_x, -1);
    r = view_step(r.state, snapshot_of({.x = 401, .y = 300}), test_settings());
    EXPECT_EQ(r.state.readout_x, 401);
    // Back where it started, it is still known to be there.
    r = view_step(r.state, snapshot_of({.x = 400, .y = 300}), test_settings());
    EXPECT_EQ(r.state.readout_x, 400);
    EXPECT_EQ(r.state.readout_y, 300);
    // Having left without moving, it is known once it comes back.
    r = view_step(start, snapshot_of({.x = 400, .y = 300, .inside = false}), test_settings());
    r = view_step(r.state, snapshot_of({.x = 400, .y = 300}), test_settings());
    EXPECT_EQ(r.state.readout_x, 400);
}

TEST(escape_step, quits_unless_the_key_list_shows_which_it_closes_waiting_for_the_key_up)
{
    view_state v = ready_state();
    EXPECT_EQ(escape_step(v).commands, std::vector<command>{{vc::quit}});
    v.help_shown = true;
    const step_result r = escape_step(v);
    EXPECT_EQ(r.commands, (std::vector<command>{redraw, {vc::wait_escape_up}}));
    EXPECT_FALSE(r.state.help_shown);
    // The Esc that closed the list is seen as held, so no step takes it as a press.
    EXPECT_TRUE(r.state.was_down[k::esc]);
}

struct zoom_case {
    const char* name;
    int zoom, map_x, map_y;  // the view before
    int level, x, y;         // asked for, about view point (x, y)
    std::optional<zoomed_view> expected;
};

void PrintTo(const zoom_case& c, std::ostream* os)
{
    *os << c.name;
}

class zoom_targets : public testing::TestWithParam<zoom_case> {};

TEST_P(zoom_targets, keep_the_point_under_the_anchor_within_the_levels_offered)
{
    const zoom_case& c = GetParam();
    view_state v = ready_state();
    v.zoom = c.zoom;
    v.scroll.map_x = c.map_x;
    v.scroll.map_y = c.map_y;
    EXPECT_EQ(zoom_target(v, c.level, c.x, c.y, test_settings()), c.expected);
}

// The 2048 x 1280 picture fits the 800 x 384 view from level 2 (512 x 320) on.
INSTANTIATE_TEST_SUITE_P(
    picture_2048x1280, zoom_targets,
    testing::Values(zoom_case{"out_one_about_the_view_centre", 0, 500, 400, 1, 400, 192, zoomed_view{1, 50, 104}},
                    zoom_case{"in_one_about_the_pointer", 1, 100, 100, 0, 10, 20, zoomed_view{0, 211, 221}},
                    zoom_case{"out_one_held_at_the_right_edge", 0, 1248, 400, 1, 0, 192, zoomed_view{1, 224, 104}},
                    zoom_case{"past_the_deepest_stops_there_centred", 0, 500, 400, 5, 400, 192,
                              zoomed_view{2, -144, -32}},
                    zoom_case{"in_past_one_to_one_is_none", 0, 500, 400, -1, 400, 192, std::nullopt},
                    zoom_case{"the_level_shown_is_none", 2, -144, -32, 3, 400, 192, std::nullopt}),
    [](const testing::TestParamInfo<zoom_case>& info) { return std::string(info.param.name); });

struct placement_case {
    const char* name;
    int zoom;
    picture_size whole;  // of the new picture
    bool centre;
    zoomed_view expected;
};

void PrintTo(const placement_case& c, std::ostream* os)
{
    *os << c.name;
}

class placements : public testing::TestWithParam<placement_case> {};

TEST_P(placements, put_a_new_picture_centred_or_where_the_view_was)
{
    const placement_case& c = GetParam();
    view_state v = ready_state();  // at 500, 400
    v.zoom = c.zoom;
    EXPECT_EQ(placed_view(v, c.whole, c.centre, test_settings()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    maps, placements,
    testing::Values(placement_case{"opened_map_is_centred_at_one_to_one", 2, {960, 608}, true, {0, 80, 112}},
                    placement_case{"reload_keeps_the_view_held_to_the_smaller_picture", 0, {1024, 640}, false,
                                   {0, 224, 256}},
                    placement_case{"reload_keeps_the_position_that_still_fits", 0, {4096, 4096}, false, {0, 500, 400}},
                    placement_case{"reload_zoomed_past_the_new_deepest_comes_to_it_centred", 2, {1024, 640}, false,
                                   {1, -144, -32}}),
    [](const testing::TestParamInfo<placement_case>& info) { return std::string(info.param.name); });

} // namespace
