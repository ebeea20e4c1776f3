// The box reduction: exact means with rounding to nearest, edge blocks that average only
// the pixels present, and a picture fed in bands giving the same result as in one go, for
// the reduction by 2 that has a path of its own as for the others.
#include "render/reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/support/test_support.h"

namespace {

// The box_mean oracle's pixels for a w x h picture of packed R,G,B.
std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& in, int w, int h, int n)
{
    return box_mean(rgb_picture{w, h, in}, n).rgb;
}

TEST(box_reducer, sizes_round_up_and_only_the_offered_reductions_are_valid)
{
    EXPECT_EQ(reduced_size(100, 1), 100);
    EXPECT_EQ(reduced_size(100, 32), 4);
    EXPECT_EQ(reduced_size(96, 32), 3);
    EXPECT_EQ(reduced_size(1, 16), 1);
    EXPECT_EQ(reduced_size(2147483647, 2), 1073741824);
    for (int n : {1, 2, 4, 8, 16, 32})
        EXPECT_TRUE(offered_reduction(n)) << n;
    for (int n : {0, -2, 3, 6, 64})
        EXPECT_FALSE(offered_reduction(n)) << n;
}

TEST(box_reducer, halves_round_to_nearest)
{
    // One 2 x 2 block: red has mean 0.5 (rounds up), green 0.25 (down), blue 254.75
    // (up, at the top of the range).
    const std::vector<std::uint8_t> in = {
        1, 0, 255, 1, 0, 255, //
        0, 1, 254, 0, 0, 255, //
    };
    box_reducer d(2, 2);
    std::vector<std::uint8_t> out(3);
    d.reduce(in.data(), 2, out.data());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 0, 255}));
}

TEST(box_reducer, matches_the_reference_in_bands_on_uneven_sizes)
{
    std::mt19937 random(3);
    struct shape {
        int w, h, n;
    };
    for (shape s : {shape{37, 23, 2}, shape{38, 24, 2}, shape{1, 5, 2}, shape{37, 23, 4}, shape{100, 70, 32},
                    shape{5, 3, 8}, shape{64, 64, 16}, shape{33, 65, 32}, shape{9, 9, 1}, shape{10, 7, 3},
                    shape{300, 260, 256}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " 1/" << s.n);
        std::vector<std::uint8_t> in(static_cast<std::size_t>(s.w) * s.h * 3);
        for (auto& v : in)
            v = static_cast<std::uint8_t>(random());
        const std::vector<std::uint8_t> expected = reference(in, s.w, s.h, s.n);

        box_reducer d(s.w, s.n);
        ASSERT_EQ(d.output_width(), reduced_size(s.w, s.n));
        // Bands of 1, then 2 blocks' height, and whatever is left.
        std::vector<std::uint8_t> out(expected.size(), 0xCD);
        int y = 0, band = s.n;
        while (y < s.h) {
            const int rows = std::min(band, s.h - y);
            d.reduce(in.data() + static_cast<std::size_t>(y) * s.w * 3, rows,
                    out.data() + static_cast<std::size_t>(y / s.n) * d.output_width() * 3);
            y += rows;
            band = 2 * s.n;
        }
        EXPECT_TRUE(out == expected);
    }
}

} // namespace
