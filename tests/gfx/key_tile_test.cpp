// The keying pass on Allegro memory bitmaps of every depth, through both pairs of pixel functions.
#include "gfx/key_tile.h"

#include <allegro.h>

#include "tests/support/test_support.h"

namespace {

// Bitmaps made by a test, freed after it.
class keying : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_allegro_headless(32); }
    void TearDown() override
    {
        for (BITMAP* b : made)
            destroy_bitmap(b);
    }
    BITMAP* make(int depth, int w, int h)
    {
        BITMAP* b = create_bitmap_ex(depth, w, h);
        made.push_back(b);
        return b;
    }
    std::vector<BITMAP*> made;
};

int raw_get(BITMAP* b, int x, int y)
{
    switch (bitmap_color_depth(b)) {
    case 8: return _getpixel(b, x, y);
    case 15: return _getpixel15(b, x, y);
    case 16: return _getpixel16(b, x, y);
    case 24: return _getpixel24(b, x, y);
    default: return _getpixel32(b, x, y);
    }
}

void raw_put(BITMAP* b, int x, int y, int c)
{
    switch (bitmap_color_depth(b)) {
    case 8: _putpixel(b, x, y, c); break;
    case 15: _putpixel15(b, x, y, c); break;
    case 16: _putpixel16(b, x, y, c); break;
    case 24: _putpixel24(b, x, y, c); break;
    default: _putpixel32(b, x, y, c); break;
    }
}

struct pixel_case {
    int depth;
    int before;
    int after;
};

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
    {32, static_cast<int>(0xFF000000u), static_cast<int>(0xFF000000u)},
    {32, 0x00000001, 0x00000001},
    {32, 0x00FF00FF, 0x00FF00FF},
};

TEST_F(keying, each_pixel_value_by_depth_and_pair)
{
    for (bool safe : {true, false}) {
        for (const auto& c : pixel_cases) {
            // The value under test sits between keyed and unkeyed neighbours on two rows.
            BITMAP* b = make(c.depth, 3, 2);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    raw_put(b, x, y, x == 1 ? c.before : (x + y) % 2 == 0 ? 0 : 5);
            ASSERT_TRUE(key_tile(b, safe, 3, 1));
            int mask = bitmap_mask_color(b);
            for (int y = 0; y < 2; ++y) {
                EXPECT_EQ(raw_get(b, 1, y), c.after) << "depth " << c.depth << " safe " << safe << " value " << c.before;
                EXPECT_EQ(raw_get(b, 0, y), y == 0 ? mask : 5);
                EXPECT_EQ(raw_get(b, 2, y), y == 0 ? mask : 5);
            }
        }
    }
}

// The pairs differ in clipping only; a clipping rectangle, which converted tiles never carry,
// shows which pair the flag chose.
TEST_F(keying, flag_chooses_the_pair)
{
    for (bool safe : {true, false}) {
        for (int depth : {15, 16, 24, 32}) {
            BITMAP* b = make(depth, 4, 1);
            clear_to_color(b, 0);
            set_clip_rect(b, 0, 0, 1, 0);
            ASSERT_TRUE(key_tile(b, safe, 3, 1));
            int mask = bitmap_mask_color(b);
            EXPECT_EQ(raw_get(b, 1, 0), mask);
            EXPECT_EQ(raw_get(b, 3, 0), safe ? 0 : mask) << "depth " << depth << " safe " << safe;
        }
    }
}

TEST_F(keying, safe_and_direct_pairs_give_identical_tiles)
{
    for (int depth : {15, 16, 24, 32}) {
        BITMAP* pair[2];
        for (int i = 0; i < 2; ++i) {
            pair[i] = make(depth, 64, 32);
            unsigned seed = 12345;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    unsigned bits = depth == 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
                    int value = (seed >> 16) % 3 == 0 ? 0 : static_cast<int>(seed * 2654435761u & bits);
                    raw_put(pair[i], x, y, value);
                }
            ASSERT_TRUE(key_tile(pair[i], i == 0, 3, 1));
        }
        int keyed = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                ASSERT_EQ(raw_get(pair[0], x, y), raw_get(pair[1], x, y)) << depth << " at " << x << "," << y;
                EXPECT_NE(raw_get(pair[0], x, y), 0);
                keyed += raw_get(pair[0], x, y) == bitmap_mask_color(pair[0]);
            }
        EXPECT_GT(keyed, 500) << "the pattern must hold black pixels";
    }
}

// Every call the safe pair makes, seen through a copy of the bitmap's drawing table.
struct pixel_call {
    char kind; // 'r' read, 'w' write
    int x, y, color;
    bool operator==(const pixel_call&) const = default;
};
std::vector<pixel_call> pixel_calls;
GFX_VTABLE* original_table = nullptr;

int recording_get(BITMAP* b, int x, int y)
{
    int value = original_table->getpixel(b, x, y);
    pixel_calls.push_back({'r', x, y, value});
    return value;
}
void recording_put(BITMAP* b, int x, int y, int color)
{
    pixel_calls.push_back({'w', x, y, color});
    original_table->putpixel(b, x, y, color);
}

TEST_F(keying, visits_row_by_row_reading_each_pixel_once_and_writing_only_black)
{
    for (int depth : {15, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        const int w = 3, h = 2;
        BITMAP* b = make(depth, w, h);
        auto value_at = [](int x, int y) { return (x + 2 * y) % 3 == 0 ? 0 : 1 + x + 3 * y; };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                raw_put(b, x, y, value_at(x, y));
        const int mask = bitmap_mask_color(b);
        std::vector<pixel_call> expected;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                expected.push_back({'r', x, y, value_at(x, y)});
                if (value_at(x, y) == 0)
                    expected.push_back({'w', x, y, mask});
            }

        GFX_VTABLE recording = *b->vtable;
        recording.getpixel = recording_get;
        recording.putpixel = recording_put;
        original_table = b->vtable;
        b->vtable = &recording;
        pixel_calls.clear();
        const bool keyed = key_tile(b, true, 3, 1).ok();
        b->vtable = original_table;
        ASSERT_TRUE(keyed);

        ASSERT_EQ(pixel_calls.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(pixel_calls[i], expected[i]) << "call " << i << ": " << pixel_calls[i].kind << " "
                                                   << pixel_calls[i].x << "," << pixel_calls[i].y;
    }
}

// Eight bits and anything else but the four depths: refused with either pair, the bitmap untouched.
TEST_F(keying, other_depths_are_refused_with_either_pair)
{
    for (bool safe : {true, false}) {
        SCOPED_TRACE(safe ? "safe" : "direct");
        BITMAP* b = make(8, 2, 2);
        clear_to_color(b, 0);
        util::result<void> keyed = key_tile(b, safe, 4, -17);
        ASSERT_FALSE(keyed);
        EXPECT_EQ(keyed.err().text(), "Invalid color depth (8) for tile 4/-17");
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(raw_get(b, x, y), 0);
    }
}

// The pair for a depth: the safe one is Allegro's general pair, the same at every depth;
// the direct ones are each depth's own; the mask is the depth's mask colour either way.
TEST_F(keying, pair_for_each_depth)
{
    const pixel_pair safe32 = pixel_pair_for(32, true);
    ASSERT_NE(safe32.read, nullptr);
    ASSERT_NE(safe32.write, nullptr);
    const struct {
        int depth;
        int mask;
    } depths[] = {{15, MASK_COLOR_15}, {16, MASK_COLOR_16}, {24, MASK_COLOR_24}, {32, MASK_COLOR_32}};
    std::vector<read_pixel_fn> direct_readers;
    std::vector<write_pixel_fn> direct_writers;
    for (const auto& d : depths) {
        SCOPED_TRACE(d.depth);
        const pixel_pair safe = pixel_pair_for(d.depth, true);
        const pixel_pair direct = pixel_pair_for(d.depth, false);
        EXPECT_EQ(safe.read, safe32.read);
        EXPECT_EQ(safe.write, safe32.write);
        EXPECT_EQ(safe.mask, d.mask);
        EXPECT_EQ(direct.mask, d.mask);
        ASSERT_NE(direct.read, nullptr);
        ASSERT_NE(direct.write, nullptr);
        EXPECT_NE(direct.read, safe.read);
        EXPECT_NE(direct.write, safe.write);
        for (read_pixel_fn r : direct_readers)
            EXPECT_NE(direct.read, r);
        for (write_pixel_fn w : direct_writers)
            EXPECT_NE(direct.write, w);
        direct_readers.push_back(direct.read);
        direct_writers.push_back(direct.write);

        // Either pair reads back what the other wrote, at the pixel asked for.
        BITMAP* b = make(d.depth, 3, 2);
        clear_to_color(b, 0);
        direct.write(b, 2, 1, d.mask);
        EXPECT_EQ(safe.read(b, 2, 1), d.mask);
        EXPECT_EQ(raw_get(b, 1, 1), 0);
        safe.write(b, 0, 1, 5);
        EXPECT_EQ(direct.read(b, 0, 1), 5);
        EXPECT_EQ(raw_get(b, 0, 0), 0);
    }
    for (int depth : {0, 1, 8, 12, 31, 64})
        for (bool safe : {true, false}) {
            const pixel_pair none = pixel_pair_for(depth, safe);
            EXPECT_EQ(none.read, nullptr) << depth;
            EXPECT_EQ(none.write, nullptr) << depth;
        }
}

} // namespace
