// Reduced pictures against block means worked out here in floating point from the pixels
// as read back with getpixel, at every depth the viewer runs in.
#include "render/reduce.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/render/render_fixture.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_pool.h"
#include "tests/support/test_support.h"

namespace {

class reduce_test : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        start_allegro_headless(GetParam());
        // At 8 bits a pixel is a palette index, so the palette has to be in place before noise()
        // calls makecol and before getr_depth and its siblings turn indices back into colours.
        if (GetParam() == 8) {
            generate_332_palette(palette);
            set_palette(palette);
        }
    }

    // A picture of noise over large blocks of one colour, so that both rounding and
    // flat areas are seen.
    bitmap_ptr noise(int w, int h, unsigned seed)
    {
        bitmap_ptr b = owned(create_bitmap_ex(GetParam(), w, h));
        std::mt19937 rng(seed);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Squares of 8 by 8 pixels, flat along every third diagonal: (0, 0) and (8, 16)
                // give 0 and 3, so both are flat, while (8, 0) gives 1 and is noise.
                const bool flat = (x / 8 + y / 8) % 3 == 0;
                const int r = flat ? 200 : static_cast<int>(rng() % 256);
                const int g = flat ? 40 : static_cast<int>(rng() % 256);
                const int bl = flat ? 120 : static_cast<int>(rng() % 256);
                putpixel(b.get(), x, y, makecol(r, g, bl));
            }
        return b;
    }

    // Pixels of the reduced picture differing from the mean of the block's pixels, made
    // in the bitmap's depth as Allegro makes that colour.
    long wrong_pixels(BITMAP* src, BITMAP* out, int n)
    {
        const int depth = GetParam();
        rgb_picture in{src->w, src->h, {}};
        for (int y = 0; y < src->h; ++y)
            for (int x = 0; x < src->w; ++x) {
                const int c = getpixel(src, x, y);
                for (int v : {getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c)})
                    in.rgb.push_back(static_cast<uint8_t>(v));
            }
        const rgb_picture mean = box_mean(in, n);
        long wrong = 0;
        for (int oy = 0; oy < out->h; ++oy)
            for (int ox = 0; ox < out->w; ++ox) {
                const uint32_t m = mean.at(ox, oy);
                wrong += getpixel(out, ox, oy) != makecol_depth(depth, m >> 16, (m >> 8) & 255, m & 255);
            }
        return wrong;
    }

    // reduce_picture on an Allegro bitmap, in Allegro's format and palette now.
    util::result<BITMAP*> reduce(BITMAP* src, int n, util::thread_pool& pool = test_pool(),
                                 const std::function<bool(double)>& progress = {})
    {
        auto reduced = reduce_picture(to_image(src), allegro_format(GetParam()), n, pool, progress);
        if (!reduced)
            return reduced.err();
        return to_bitmap(*reduced);
    }

    PALETTE palette;
};

TEST_P(reduce_test, each_pixel_is_the_rounded_mean_of_its_block_and_sizes_round_up)
{
    struct shape {
        int w, h, n;
    };
    // 1:1 must give the picture back, 130 x 70 at 1:32 ends in blocks 2 wide and 6 high, and 7 x 5
    // at 1:256 is one block of 35 pixels.
    for (const shape& s : {shape{50, 37, 1}, shape{50, 37, 2}, shape{130, 70, 4}, shape{130, 70, 32},
                           shape{300, 200, 64}, shape{7, 5, 256}}) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << " at 1:" << s.n);
        bitmap_ptr src = noise(s.w, s.h, static_cast<unsigned>(s.w * 31 + s.n));
        auto reduced = reduce(src.get(), s.n);
        ASSERT_TRUE(reduced.ok()) << reduced.err().text();
        bitmap_ptr out = owned(*reduced);
        EXPECT_EQ(out->w, (s.w + s.n - 1) / s.n);
        EXPECT_EQ(out->h, (s.h + s.n - 1) / s.n);
        EXPECT_EQ(bitmap_color_depth(out.get()), GetParam());
        EXPECT_EQ(wrong_pixels(src.get(), out.get(), s.n), 0);
    }
}

TEST_P(reduce_test, one_thread_and_many_give_the_same_picture)
{
    bitmap_ptr src = noise(777, 555, 5);
    // No worker: every band reduced on this thread.
    util::thread_pool one_thread(0), eight(8);
    auto one = reduce(src.get(), 4, one_thread);
    auto many = reduce(src.get(), 4, eight);
    ASSERT_TRUE(one.ok() && many.ok());
    bitmap_ptr a = owned(*one), b = owned(*many);
    EXPECT_EQ(count_differences(a.get(), b.get()), 0);
}

TEST_P(reduce_test, progress_saying_no_cancels_and_bad_factors_are_refused)
{
    bitmap_ptr src = noise(400, 4000, 9);
    util::thread_pool two(2);
    auto cancelled = reduce(src.get(), 2, two, [](double) { return false; });
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.err().what, "Cancelled");
    EXPECT_EQ(cancelled.err().kind, util::error_kind::cancelled);
    for (int n : {0, -1, 512}) {
        auto refused = reduce(src.get(), n);
        ASSERT_FALSE(refused.ok()) << n;
        EXPECT_EQ(refused.err().what, "Can't reduce the map image");
    }
}

INSTANTIATE_TEST_SUITE_P(depths, reduce_test, testing::Values(8, 15, 16, 24, 32),
                         [](const testing::TestParamInfo<int>& info) { return "depth" + std::to_string(info.param); });

} // namespace
