#include "app/viewer/scroll.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "app/common/settings.h"

namespace {

constexpr int screen_h = 600;

// A keyboard and mouse held still, except for wheel readings queued in advance.
class fake_input : public input_source {
public:
    std::set<arrow_key> held;
    bool shift = false;
    int x = 100;
    int y = 100;
    int z = 0;
    std::vector<int> later_z;  // wheel values that the following readings see, one per reading
    int wheel_reads = 0;

    bool arrow_down(arrow_key k) override { return held.count(k) != 0; }
    bool shift_held() override { return shift; }
    int pointer_x() override { return x; }
    int pointer_y() override { return y; }
    int wheel() override
    {
        if (!later_z.empty()) {
            z = later_z.front();
            later_z.erase(later_z.begin());
        }
        ++wheel_reads;
        return z;
    }
};

TEST(area_at, splits_the_screen_into_map_sheet_and_outside)
{
    struct point {
        int x, y;
        view_area expected;
    };
    for (const point& p : std::vector<point>{
             {0, 0, view_area::map},
             {799, 383, view_area::map},
             {0, 384, view_area::sheet},
             {799, 599, view_area::sheet},
             {800, 100, view_area::none},   // right of the views
             {100, 600, view_area::none},   // below the screen
             {-1, 100, view_area::none},    // pointer outside the window
             {100, -1, view_area::none},
         }) {
        EXPECT_EQ(area_at(p.x, p.y, 800, 384, screen_h), p.expected) << p.x << "," << p.y;
    }
}

struct arrow_case {
    const char* name;
    std::set<arrow_key> held;
    bool shift;
    int x, y;
    scroll_position expected;  // starting from 100, 100, 100
};

void PrintTo(const arrow_case& c, std::ostream* os)
{
    *os << c.name;
}

class arrows : public testing::TestWithParam<arrow_case> {};

TEST_P(arrows, move_the_view_under_the_pointer_by_one_step)
{
    const arrow_case& c = GetParam();
    settings_t s;
    fake_input in;
    in.held = c.held;
    in.shift = c.shift;
    in.x = c.x;
    in.y = c.y;
    scroll_position pos{100, 100, 100};
    int last_wheel = 0;
    EXPECT_TRUE(scroll_step(in, s, screen_h, pos, last_wheel));
    EXPECT_EQ(pos.map_x, c.expected.map_x);
    EXPECT_EQ(pos.map_y, c.expected.map_y);
    EXPECT_EQ(pos.sheet_y, c.expected.sheet_y);
}

using K = arrow_key;
INSTANTIATE_TEST_SUITE_P(
    defaults, arrows,
    testing::Values(
        arrow_case{"left_map", {K::left}, false, 10, 10, {98, 100, 100}},
        arrow_case{"right_map_shift", {K::right}, true, 10, 10, {105, 100, 100}},
        arrow_case{"up_map", {K::up}, false, 10, 10, {100, 98, 100}},
        arrow_case{"down_map_shift", {K::down}, true, 10, 10, {100, 105, 100}},
        arrow_case{"all_four_cancel", {K::left, K::up, K::right, K::down}, false, 10, 10, {100, 100, 100}},
        arrow_case{"down_sheet", {K::down}, false, 10, 400, {100, 100, 102}},
        arrow_case{"up_sheet_shift", {K::up}, true, 10, 400, {100, 100, 95}},
        arrow_case{"left_right_sheet_move_nothing", {K::left}, false, 10, 400, {100, 100, 100}},
        arrow_case{"right_sheet_moves_nothing", {K::right}, true, 10, 400, {100, 100, 100}},
        arrow_case{"outside_moves_nothing", {K::down, K::left}, false, 900, 10, {100, 100, 100}}),
    [](const testing::TestParamInfo<arrow_case>& info) { return std::string(info.param.name); });

TEST(scroll_step, no_input_is_idle_and_moves_nothing)
{
    settings_t s;
    fake_input in;
    scroll_position pos{3, 4, 5};
    int last_wheel = 0;
    EXPECT_FALSE(scroll_step(in, s, screen_h, pos, last_wheel));
    EXPECT_EQ(pos.map_x, 3);
    EXPECT_EQ(pos.map_y, 4);
    EXPECT_EQ(pos.sheet_y, 5);
}

struct wheel_case {
    const char* name;
    int z;      // wheel position against a last position of 0
    bool shift;
    int y;      // pointer row; x is 10
    int map_y, sheet_y;  // from 1000 each
};

void PrintTo(const wheel_case& c, std::ostream* os)
{
    *os << c.name;
}

class wheel : public testing::TestWithParam<wheel_case> {};

TEST_P(wheel, scrolls_step_times_mouse_scroll_speed_per_notch)
{
    const wheel_case& c = GetParam();
    settings_t s;
    fake_input in;
    in.z = c.z;
    in.shift = c.shift;
    in.x = 10;
    in.y = c.y;
    scroll_position pos{1000, 1000, 1000};
    int last_wheel = 0;
    EXPECT_TRUE(scroll_step(in, s, screen_h, pos, last_wheel));
    EXPECT_EQ(pos.map_y, c.map_y);
    EXPECT_EQ(pos.sheet_y, c.sheet_y);
    EXPECT_EQ(pos.map_x, 1000);
    EXPECT_EQ(last_wheel, c.z);
}

INSTANTIATE_TEST_SUITE_P(
    defaults, wheel,
    testing::Values(
        // A fall of the wheel scrolls down: 2 x 8 = 16 a notch, 5 x 8 = 40 with Shift.
        wheel_case{"down_one_notch", -1, false, 10, 1016, 1000},
        wheel_case{"down_one_notch_shift", -1, true, 10, 1040, 1000},
        wheel_case{"up_three_notches", 3, false, 10, 952, 1000},
        wheel_case{"sheet_down_two", -2, false, 500, 1000, 1032},
        wheel_case{"sheet_up_shift", 1, true, 500, 1000, 960},
        wheel_case{"outside_consumed_only", -4, false, 700, 1000, 1000}),
    [](const testing::TestParamInfo<wheel_case>& info) { return std::string(info.param.name); });

TEST(scroll_step, notches_arriving_during_the_loop_are_applied_in_the_same_step)
{
    settings_t s;
    fake_input in;
    in.x = 10;
    in.y = 10;
    // The first reading sees one notch down, the next ones two.
    in.later_z = {-1, -1, -2};
    scroll_position pos{0, 0, 0};
    int last_wheel = 0;
    EXPECT_TRUE(scroll_step(in, s, screen_h, pos, last_wheel));
    EXPECT_EQ(last_wheel, -2);
    EXPECT_EQ(pos.map_y, 32);
}

TEST(scroll_step, a_wheel_turn_undone_before_any_notch_is_applied_is_no_input)
{
    // The first reading sees one notch down, the loop's reading the wheel back where it was.
    settings_t s;
    fake_input in;
    in.x = 10;
    in.y = 10;
    in.later_z = {-1, 0};
    scroll_position pos{1000, 1000, 1000};
    int last_wheel = 0;
    EXPECT_FALSE(scroll_step(in, s, screen_h, pos, last_wheel));
    EXPECT_EQ(pos.map_y, 1000);
    EXPECT_EQ(last_wheel, 0);
}

TEST(scroll_step, clamps_each_position_at_zero_without_an_upper_bound)
{
    settings_t s;
    fake_input in;
    in.x = 10;
    in.y = 10;
    in.held = {arrow_key::left, arrow_key::up};
    // Centring a small map leaves negative values; a far position stays as it is.
    scroll_position pos{-160, 1, -7};
    int last_wheel = 0;
    scroll_step(in, s, screen_h, pos, last_wheel);
    EXPECT_EQ(pos.map_x, 0);
    EXPECT_EQ(pos.map_y, 0);
    EXPECT_EQ(pos.sheet_y, 0);

    scroll_position far{1 << 20, 1 << 20, 1 << 20};
    in.held = {arrow_key::right, arrow_key::down};
    scroll_step(in, s, screen_h, far, last_wheel);
    EXPECT_EQ(far.map_x, (1 << 20) + 2);
    EXPECT_EQ(far.map_y, (1 << 20) + 2);
    EXPECT_EQ(far.sheet_y, 1 << 20);
}

TEST(scroll_step, shift_is_looked_up_at_each_notch)
{
    // Shift pressed while the notches are applied: the later notches scroll faster.
    class shifting_input : public fake_input {
    public:
        int shift_reads = 0;
        bool shift_held() override { return ++shift_reads > 1; }
    };
    settings_t s;
    shifting_input in;
    in.x = 10;
    in.y = 10;
    in.z = -2;
    scroll_position pos{0, 0, 0};
    int last_wheel = 0;
    scroll_step(in, s, screen_h, pos, last_wheel);
    EXPECT_EQ(pos.map_y, 16 + 40);
}

// The largest accepted speeds and a position already at the edge of int: the
// step saturates instead of wrapping (UBSan would report the signed overflow).
TEST(scroll_step, largest_speeds_never_wrap_a_position)
{
    settings_t s;
    s.scroll_speed = s.scroll_speed_fast = s.mouse_scroll_speed = 100000;
    fake_input in;
    in.x = 10;
    in.y = 10;
    int last_wheel = 0;

    scroll_position pos{INT_MAX - 5, INT_MAX - 5, 0};
    in.held = {arrow_key::right, arrow_key::down};
    scroll_step(in, s, screen_h, pos, last_wheel);
    EXPECT_EQ(pos.map_x, INT_MAX);
    EXPECT_EQ(pos.map_y, INT_MAX);

    // One notch is 10^10 pixels, more than int holds either way.
    in.held.clear();
    in.z = -1;
    pos = {0, 5, 0};
    scroll_step(in, s, screen_h, pos, last_wheel);
    EXPECT_EQ(pos.map_y, INT_MAX);
    in.z = 1;
    scroll_step(in, s, screen_h, pos, last_wheel);
    scroll_step(in, s, screen_h, pos, last_wheel);
    EXPECT_EQ(pos.map_y, 0);
}

} // namespace
