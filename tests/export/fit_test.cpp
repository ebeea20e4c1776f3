// Fitting a picture into a box: the plan keeps the longer side within (n / 2, n] and never
// enlarges by part of a pixel, the box reduction goes as far as it can without dropping
// below n, and the exact step matches area means computed in floating point.
#include "export/fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "render/reduce.h"

namespace {

struct plan_case {
    const char* name;
    int w, h, n;
    fit_plan expected;
};

const plan_case plan_cases[] = {
    {"largest_map_128", 16576, 8416, 128, {32, 128, 65}},
    {"largest_map_256", 16576, 8416, 256, {16, 256, 130}},
    {"largest_map_1024", 16576, 8416, 1024, {8, 1024, 520}},
    {"largest_map_2048", 16576, 8416, 2048, {8, 2048, 1040}},
    {"tall_picture", 100, 1600, 128, {2, 8, 128}},
    {"under_four_blocks_unreduced", 100, 400, 128, {1, 32, 128}},
    {"exactly_the_box", 256, 128, 256, {1, 256, 128}},
    {"one_more_than_the_box", 257, 3, 256, {1, 256, 3}},
    {"a_thin_line_keeps_a_pixel", 5000, 1, 64, {16, 64, 1}},
    {"small_picture_doubled", 100, 60, 256, {1, 200, 120}},
    {"small_picture_tripled", 64, 32, 200, {1, 192, 96}},
    {"just_above_half_stays", 129, 60, 256, {1, 129, 60}},
    {"one_pixel_into_one", 1, 1, 1, {1, 1, 1}},
    {"one_pixel_grown", 1, 1, 2048, {1, 2048, 2048}},
};

class plan_fit_test : public testing::TestWithParam<plan_case> {};

TEST_P(plan_fit_test, gives_the_reduction_and_the_final_size)
{
    const plan_case& c = GetParam();
    const fit_plan p = plan_fit(c.w, c.h, c.n);
    EXPECT_EQ(p.reduction, c.expected.reduction);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(cases, plan_fit_test, testing::ValuesIn(plan_cases),
                         [](const testing::TestParamInfo<plan_case>& i) { return std::string(i.param.name); });

TEST(plan_fit_sweep, longer_side_within_the_box_and_above_half_and_the_box_never_below_it)
{
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        const int w = std::uniform_int_distribution<int>(1, 17000)(random);
        const int h = std::uniform_int_distribution<int>(1, i % 2 ? 17000 : 40)(random);
        const int n = std::uniform_int_distribution<int>(1, max_fit_size)(random);
        const fit_plan p = plan_fit(w, h, n);
        const int longer = std::max(p.width, p.height);
        ASSERT_LE(longer, n) << w << "x" << h << " into " << n;
        ASSERT_GT(2 * longer, n) << w << "x" << h << " into " << n;
        ASSERT_GE(p.width, 1);
        ASSERT_GE(p.height, 1);
        ASSERT_TRUE(offered_reduction(p.reduction));
        if (std::max(w, h) < n) {
            // Grown by a whole factor, unreduced.
            ASSERT_EQ(p.reduction, 1);
            ASSERT_EQ(p.width % w, 0);
            ASSERT_EQ(p.width / w * h, p.height);
            continue;
        }
        // The reduced picture still holds the final one, and the next reduction would not have.
        ASSERT_GE(reduced_size(w, p.reduction), p.width);
        ASSERT_GE(reduced_size(h, p.reduction), p.height);
        const int target = std::min(4 * n, std::max(n, max_fit_size));
        if (p.reduction > 1) {
            ASSERT_GE(std::max(w, h) / p.reduction, target);
        }
        if (p.reduction < 32) {
            ASSERT_LT(std::max(w, h) / (p.reduction * 2), target) << w << "x" << h << " into " << n;
        }
        // What is held whole: under 2 x 2048 a side once the picture is that large.
        ASSERT_LE(reduced_size(std::max(w, h), p.reduction), std::max(2 * max_fit_size, reduced_size(std::max(w, h), 32)));
        // The shape kept: within half a pixel of the exact ratio (at least one pixel).
        const double exact = static_cast<double>(std::min(w, h)) * n / std::max(w, h);
        ASSERT_LE(std::fabs(std::min(p.width, p.height) - std::max(1.0, exact)), 0.5 + 1e-9);
    }
}

// Each output pixel's area mean the slow way: every input pixel's overlap with it, the
// input of a w x h source reduced by n, its pixel x covering [x * n, (x + 1) * n)
// of the source cut at the source's edge.
std::vector<double> area_reference(const std::vector<std::uint8_t>& in, int sw, int sh, int ow, int oh, int n = 1)
{
    const int w = reduced_size(sw, n), h = reduced_size(sh, n);
    std::vector<double> out(static_cast<std::size_t>(ow) * oh * 3);
    const double sx = static_cast<double>(sw) / ow, sy = static_cast<double>(sh) / oh;
    for (int oy = 0; oy < oh; ++oy)
        for (int ox = 0; ox < ow; ++ox)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int y = 0; y < h; ++y) {
                    const double cy = std::min({(y + 1.0) * n, (oy + 1) * sy, double(sh)}) -
                                      std::max<double>(y * n, oy * sy);
                    if (cy <= 0)
                        continue;
                    for (int x = 0; x < w; ++x) {
                        const double cx = std::min({(x + 1.0) * n, (ox + 1) * sx, double(sw)}) -
                                          std::max<double>(x * n, ox * sx);
                        if (cx > 0)
                            sum += cx * cy * in[(static_cast<std::size_t>(y) * w + x) * 3 + c];
                    }
                }
                out[(static_cast<std::size_t>(oy) * ow + ox) * 3 + c] = sum / (sx * sy);
            }
    return out;
}

// Each byte the mean rounded to nearest: within half a step of it (a tie either way).
void expect_rounded_means(const std::vector<std::uint8_t>& got, const std::vector<double>& means)
{
    ASSERT_EQ(got.size(), means.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_LE(std::fabs(got[i] - means[i]), 0.5 + 1e-6) << "byte " << i << ": mean " << means[i];
}

struct shrink_case {
    const char* name;
    int w, h, ow, oh;
};

const shrink_case shrink_cases[] = {
    {"by_whole_blocks", 12, 8, 3, 2},    {"by_thirds_of_a_pixel", 7, 5, 3, 2},
    {"to_one_pixel", 13, 9, 1, 1},       {"only_across", 17, 6, 5, 6},
    {"only_down", 4, 31, 4, 7},          {"wide_uneven", 259, 131, 256, 130},
    {"same_size_copies", 9, 4, 9, 4},
};

class resample_test : public testing::TestWithParam<shrink_case> {};

TEST_P(resample_test, shrinks_to_the_area_means)
{
    const shrink_case& c = GetParam();
    std::mt19937 random(11);
    std::vector<std::uint8_t> in(static_cast<std::size_t>(c.w) * c.h * 3);
    for (auto& v : in)
        v = static_cast<std::uint8_t>(random());
    // Full-range extremes in one corner, so a sum that overflows or a rounding that
    // truncates shows.
    in[0] = in[1] = in[2] = 255;
    const std::vector<std::uint8_t> got = resample_rgb(in.data(), c.w, c.h, c.ow, c.oh);
    expect_rounded_means(got, area_reference(in, c.w, c.h, c.ow, c.oh));
}

INSTANTIATE_TEST_SUITE_P(cases, resample_test, testing::ValuesIn(shrink_cases),
                         [](const testing::TestParamInfo<shrink_case>& i) { return std::string(i.param.name); });

struct reduced_case {
    const char* name;
    int w, h, reduction, ow, oh;
};

const reduced_case reduced_cases[] = {
    {"whole_blocks", 64, 32, 4, 5, 3},
    {"partial_last_blocks", 70, 37, 8, 7, 4},
    {"a_partial_block_of_one_pixel", 65, 33, 32, 2, 1},
    {"thumbnail_of_a_wide_picture", 5003, 70, 16, 256, 4},
};

class resample_reduced_test : public testing::TestWithParam<reduced_case> {};

TEST_P(resample_reduced_test, weighs_the_partial_blocks_by_what_they_cover)
{
    const reduced_case& c = GetParam();
    std::mt19937 random(5);
    const int rw = reduced_size(c.w, c.reduction), rh = reduced_size(c.h, c.reduction);
    std::vector<std::uint8_t> in(static_cast<std::size_t>(rw) * rh * 3);
    for (auto& v : in)
        v = static_cast<std::uint8_t>(random());
    const std::vector<std::uint8_t> got = resample_reduced_rgb(in.data(), c.w, c.h, c.reduction, c.ow, c.oh);
    expect_rounded_means(got, area_reference(in, c.w, c.h, c.ow, c.oh, c.reduction));
}

INSTANTIATE_TEST_SUITE_P(cases, resample_reduced_test, testing::ValuesIn(reduced_cases),
                         [](const testing::TestParamInfo<reduced_case>& i) { return std::string(i.param.name); });

TEST(resample_reduced_test, box_then_exact_step_is_the_direct_mean_where_blocks_align)
{
    // 96 x 48 boxed by 4 then to 12 x 6: each output pixel is two blocks a side, so the
    // two steps give the 8 x 8 means of the source.
    std::mt19937 random(9);
    const int w = 96, h = 48;
    std::vector<std::uint8_t> source(static_cast<std::size_t>(w) * h * 3);
    // Each 4 x 4 block of one colour, so the first step's means are exact.
    std::vector<std::uint8_t> blocks(static_cast<std::size_t>(w / 4) * (h / 4) * 3);
    for (auto& v : blocks)
        v = static_cast<std::uint8_t>(random());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                source[(static_cast<std::size_t>(y) * w + x) * 3 + c] = blocks[((y / 4) * (w / 4) + x / 4) * 3 + c];
    box_reducer box(w, 4);
    std::vector<std::uint8_t> reduced(static_cast<std::size_t>(reduced_size(w, 4)) * reduced_size(h, 4) * 3);
    box.reduce(source.data(), h, reduced.data());
    const std::vector<std::uint8_t> two_steps = resample_reduced_rgb(reduced.data(), w, h, 4, 12, 6);
    expect_rounded_means(two_steps, area_reference(source, w, h, 12, 6));
}

TEST(resample_test, a_flat_picture_stays_flat_at_full_scale)
{
    // 16576 x 2 of 255: sums as large as the largest map makes, still exact.
    const int w = 16576, h = 2;
    std::vector<std::uint8_t> in(static_cast<std::size_t>(w) * h * 3, 255);
    const std::vector<std::uint8_t> out = resample_rgb(in.data(), w, h, 4095, 1);
    for (std::uint8_t v : out)
        ASSERT_EQ(v, 255);
}

TEST(resample_test, grows_by_repeating_each_pixel)
{
    const std::vector<std::uint8_t> in = {1, 2, 3, 4, 5, 6, //
                                          7, 8, 9, 10, 11, 12};
    const std::vector<std::uint8_t> out = resample_rgb(in.data(), 2, 2, 6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out[(y * 6 + x) * 3 + c], in[((y / 3) * 2 + x / 3) * 3 + c]) << x << "," << y;
}

} // namespace
