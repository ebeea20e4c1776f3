// The keying pass on our pictures of every depth, against Allegro's own pixel functions.
#include "gfx/key_tile.h"

#include <allegro.h>

#include "gfx/colour.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"

namespace {

class keying : public ::testing::Test {
protected:
    // Once for the whole suite: the tests choose the depth per picture.
    static void SetUpTestSuite() { start_allegro_headless(32); }
    static gfx::image make(int depth, int w, int h)
    {
        auto made = gfx::image::make(w, h, depth);
        EXPECT_TRUE(made.ok());
        return std::move(*made);
    }
};

// A pixel value before keying and the value it must have afterwards.
struct pixel_case {
    int depth;
    uint32_t before;
    uint32_t after;
};

// Only a pixel whose every bit is zero becomes the mask. A single set bit keeps it, in the low
// byte (0x0001) or in the highest alone (0x010000 at 24, 0xFF000000 at 32), so a comparison that
// skips a byte fails here. A pixel that already is the mask stays so.
const pixel_case pixel_cases[] = {
    {16, 0x0000, 0xF81F},
    {16, 0x0001, 0x0001},
    {16, 0xF81F, 0xF81F},
    {16, 0x0020, 0x0020},
    {15, 0x0000, 0x7C1F},
    {15, 0x0001, 0x0001},
    {15, 0x7C1F, 0x7C1F},
    {24, 0x000000, 0xFF00FF},
    {24, 0x010000, 0x010000},
    {24, 0x000001, 0x000001},
    {24, 0xFF00FF, 0xFF00FF},
    {32, 0x00000000, 0xFF00FF},
    {32, 0xFF000000u, 0xFF000000u},
    {32, 0x00000001, 0x00000001},
    {32, 0x00FF00FF, 0x00FF00FF},
};

TEST_F(keying, each_pixel_value_by_depth)
{
    for (const auto& c : pixel_cases) {
        // The value under test sits between keyed and unkeyed neighbours on two rows.
        gfx::image b = make(c.depth, 3, 2);
        // Row 0 becomes 0, value, 0 and row 1 becomes 5, value, 5. The outer pixels of row 0 must
        // turn into the mask and those of row 1 stay 5, whatever the middle one does.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                b.view().put(x, y, x == 1 ? c.before : (x + y) % 2 == 0 ? 0 : 5);
        ASSERT_TRUE(key_tile(b, 3, 1));
        const uint32_t mask = gfx::mask_colour(c.depth);
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(b.view().get(1, y), c.after) << "depth " << c.depth << " value " << c.before;
            EXPECT_EQ(b.view().get(0, y), y == 0 ? mask : 5u);
            EXPECT_EQ(b.view().get(2, y), y == 0 ? mask : 5u);
        }
    }
}

// The mask colours are Allegro's own.
TEST_F(keying, mask_colours_are_allegros)
{
    // Allegro's constants are cast because ours are unsigned.
    EXPECT_EQ(gfx::mask_colour(8), static_cast<uint32_t>(MASK_COLOR_8));
    EXPECT_EQ(gfx::mask_colour(15), static_cast<uint32_t>(MASK_COLOR_15));
    EXPECT_EQ(gfx::mask_colour(16), static_cast<uint32_t>(MASK_COLOR_16));
    EXPECT_EQ(gfx::mask_colour(24), static_cast<uint32_t>(MASK_COLOR_24));
    EXPECT_EQ(gfx::mask_colour(32), static_cast<uint32_t>(MASK_COLOR_32));
}

// A view keys its own rectangle only: the pixels around it stay black.
TEST_F(keying, a_view_keys_only_its_rectangle)
{
    // Depth 8 is absent because key_tile refuses it.
    for (int depth : {15, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        gfx::image b = make(depth, 4, 3);
        // Nothing is written first: the test relies on a new picture being all zero. The view
        // covers columns 1 and 2 of row 1, so just those two pixels may change.
        ASSERT_TRUE(key_tile(b.view().sub(gfx::rect{1, 1, 2, 1}), 3, 1));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(b.view().get(x, y), y == 1 && (x == 1 || x == 2) ? gfx::mask_colour(depth) : 0u)
                    << x << "," << y;
    }
}

// The same random picture keyed by us and by Allegro's getpixel/putpixel loop, as the
// program keyed tiles before, gives the same pixels.
TEST_F(keying, matches_allegros_pixel_loop)
{
    for (int depth : {15, 16, 24, 32}) {
        gfx::image ours = make(depth, 64, 32);
        unsigned seed = 12345;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                // A fixed seed and unsigned arithmetic, which wraps by definition, give the same
                // picture on every run.
                seed = seed * 1103515245u + 12345u;
                const unsigned bits = depth == 32 ? 0xFFFFFFFFu : (1u << (depth == 15 ? 16 : depth)) - 1;
                // About one pixel in three is made zero, some 680 of the 2048, which is why more
                // than 500 are expected below. The others are cut to the bits the depth stores.
                ours.view().put(x, y, (seed >> 16) % 3 == 0 ? 0 : (seed * 2654435761u) & bits);
            }
        // Copied before key_tile runs, so that each side keys the same black pixels by itself.
        BITMAP* theirs = to_bitmap(ours);
        for (int y = 0; y < theirs->h; ++y)
            for (int x = 0; x < theirs->w; ++x)
                if (getpixel(theirs, x, y) == 0)
                    putpixel(theirs, x, y, bitmap_mask_color(theirs));
        ASSERT_TRUE(key_tile(ours, 3, 1));
        int keyed = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                ASSERT_EQ(ours.view().get(x, y), static_cast<uint32_t>(getpixel(theirs, x, y)))
                    << depth << " at " << x << "," << y;
                // Counts the mask pixels after keying; without enough of them the two pictures
                // could agree though nothing was keyed.
                keyed += ours.view().get(x, y) == gfx::mask_colour(depth);
            }
        destroy_bitmap(theirs);
        EXPECT_GT(keyed, 500) << "the pattern must hold black pixels";
    }
}

// Eight bits: refused, the picture untouched.
TEST_F(keying, eight_bits_are_refused)
{
    gfx::image b = make(8, 2, 2);
    // The two numbers serve to name the tile in the message; the negative one must keep its sign.
    util::result<void> keyed = key_tile(b, 4, -17);
    ASSERT_FALSE(keyed);
    EXPECT_EQ(keyed.err().text(), "Invalid color depth (8) for tile 4/-17");
    // Still the zeros of a new picture.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(b.view().get(x, y), 0u);
}

} // namespace
