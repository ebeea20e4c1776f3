#include "app/viewer/pacing.h"

#include <gtest/gtest.h>

namespace {

struct pacing_case {
    const char* name;
    int max_fps;
    int target_fps;
    bool uncap_fps;
    bool frame_skip;
    int frames_in_one_second;
};

void PrintTo(const pacing_case& c, std::ostream* os)
{
    *os << c.name;
}

// One second of timer ticks played through the main loop's own choice of pass
// (next_pass) and its accounting of the draw ticks a frame uses: every draw tick, with a
// logic tick beside it when with_input is set, is followed by passes_per_tick passes.
int frames_drawn(const pacing_case& c, int passes_per_tick, bool with_input = false)
{
    int logic_ticks = 0, draw_ticks = 0, frames = 0;
    const draw_tick_use use = draw_tick_use_for(c.uncap_fps, c.frame_skip);
    const int divisor = draw_divisor(c.max_fps, c.target_fps);
    for (int t = 0; t < c.max_fps; ++t) {
        ++draw_ticks;
        logic_ticks += with_input ? 1 : 0;
        for (int pass = 0; pass < passes_per_tick; ++pass)
            switch (next_pass(logic_ticks, draw_ticks, divisor)) {
            case loop_pass::input:
                --logic_ticks;
                break;
            case loop_pass::frame:
                ++frames;
                draw_ticks = draw_ticks_after_frame(draw_ticks, use);
                break;
            case loop_pass::idle:
                break;
            }
    }
    return frames;
}

class pacing_second : public testing::TestWithParam<pacing_case> {};

TEST_P(pacing_second, draws_the_expected_number_of_frames)
{
    const pacing_case& c = GetParam();
    EXPECT_EQ(frames_drawn(c, 3), c.frames_in_one_second);
}

INSTANTIATE_TEST_SUITE_P(
    settings, pacing_second,
    testing::Values(
        // Defaults: one draw tick per frame, 30 a second with input or without.
        pacing_case{"defaults", 30, 30, false, true, 30},
        // 60 / 25 = 2 ticks per frame while idle: 30 frames although the target shows 25.
        pacing_case{"max60_idle25", 60, 25, false, true, 30},
        pacing_case{"max60_active", 60, 60, false, true, 60},
        // Without skipping, once two ticks are pending every further tick gives a frame.
        pacing_case{"no_frame_skip", 60, 25, false, false, 59},
        // Uncapped: once the divisor is reached every pass draws; three passes per tick.
        pacing_case{"uncapped", 60, 25, true, true, 3 * 59}),
    [](const testing::TestParamInfo<pacing_case>& info) { return std::string(info.param.name); });

// An input tick takes the pass before any frame: with one pass a tick and input every
// tick nothing is drawn; with three, the two passes left draw as before.
TEST(next_pass, input_ticks_come_before_frames)
{
    const pacing_case defaults{"defaults", 30, 30, false, true, 30};
    const pacing_case uncapped{"uncapped", 60, 25, true, true, 0};
    EXPECT_EQ(frames_drawn(defaults, 1, true), 0);
    EXPECT_EQ(frames_drawn(defaults, 3, true), 30);
    EXPECT_EQ(frames_drawn(uncapped, 3, true), 2 * 59);
    EXPECT_EQ(next_pass(1, 5, 1), loop_pass::input);
    EXPECT_EQ(next_pass(0, 5, 1), loop_pass::frame);
    EXPECT_EQ(next_pass(0, 1, 2), loop_pass::idle);
}

TEST(draw_divisor, is_the_whole_quotient)
{
    EXPECT_EQ(draw_divisor(30, 30), 1);
    EXPECT_EQ(draw_divisor(60, 25), 2);
    EXPECT_EQ(draw_divisor(100, 30), 3);
    EXPECT_EQ(draw_divisor(59, 30), 1);
}

TEST(draw_divisor, never_divides_by_zero_for_refused_settings)
{
    EXPECT_EQ(draw_divisor(30, 0), 1);
    EXPECT_EQ(draw_divisor(30, 60), 1);
}

TEST(frame_due, needs_a_whole_divisor_of_ticks)
{
    EXPECT_FALSE(frame_due(0, 1));
    EXPECT_TRUE(frame_due(1, 1));
    EXPECT_FALSE(frame_due(1, 2));
    EXPECT_TRUE(frame_due(2, 2));
    EXPECT_TRUE(frame_due(7, 2));
}

TEST(draw_ticks_after_frame, follows_the_two_settings)
{
    EXPECT_EQ(draw_tick_use_for(false, true), draw_tick_use::drop_all);
    EXPECT_EQ(draw_tick_use_for(false, false), draw_tick_use::use_one);
    EXPECT_EQ(draw_tick_use_for(true, true), draw_tick_use::keep);
    EXPECT_EQ(draw_tick_use_for(true, false), draw_tick_use::keep);
    // A backlog after a long build: skipping drops it, otherwise one tick goes per frame.
    EXPECT_EQ(draw_ticks_after_frame(7, draw_tick_use::drop_all), 0);
    EXPECT_EQ(draw_ticks_after_frame(7, draw_tick_use::use_one), 6);
    EXPECT_EQ(draw_ticks_after_frame(7, draw_tick_use::keep), 7);
}

} // namespace
