// The keying pass on Allegro memory bitmaps of every depth, through both pairs of pixel functions.
#include "gfx/key_tile.h"

#include <allegro.h>

#include "app/settings.h"
#include "tests/support/test_support.h"

namespace {

// Keeps the two settings the pass reads, restored after each test.
class keying : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_allegro_headless(32); }
    void SetUp() override { saved = settings; }
    void TearDown() override
    {
        settings = saved;
        for (BITMAP* b : made)
            destroy_bitmap(b);
    }
    BITMAP* make(int depth, int w, int h)
    {
        BITMAP* b = create_bitmap_ex(depth, w, h);
        made.push_back(b);
        return b;
    }
    settings_t saved;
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
        settings.safe_pixel_funcs = safe;
        for (const auto& c : pixel_cases) {
            // The value under test sits between keyed and unkeyed neighbours on two rows.
            BITMAP* b = make(c.depth, 3, 2);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    raw_put(b, x, y, x == 1 ? c.before : (x + y) % 2 == 0 ? 0 : 5);
            key_tile(b, 3, 1);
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
// shows which pair the setting chose.
TEST_F(keying, setting_chooses_the_pair)
{
    for (bool safe : {true, false}) {
        settings.safe_pixel_funcs = safe;
        for (int depth : {15, 16, 24, 32}) {
            BITMAP* b = make(depth, 4, 1);
            clear_to_color(b, 0);
            set_clip_rect(b, 0, 0, 1, 0);
            key_tile(b, 3, 1);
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
            settings.safe_pixel_funcs = i == 0;
            key_tile(pair[i], 3, 1);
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
    settings.safe_pixel_funcs = true;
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
        key_tile(b, 3, 1);
        b->vtable = original_table;

        ASSERT_EQ(pixel_calls.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(pixel_calls[i], expected[i]) << "call " << i << ": " << pixel_calls[i].kind << " "
                                                   << pixel_calls[i].x << "," << pixel_calls[i].y;
    }
}

TEST_F(keying, depth_setting_8_leaves_every_depth_alone)
{
    settings.depth = 8;
    for (bool safe : {true, false}) {
        settings.safe_pixel_funcs = safe;
        for (int depth : {8, 15, 16, 24, 32}) {
            BITMAP* b = make(depth, 2, 2);
            clear_to_color(b, 0);
            key_tile(b, 3, 1);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    EXPECT_EQ(raw_get(b, x, y), 0) << depth;
        }
    }
}

TEST_F(keying, other_depths_are_refused_with_either_pair)
{
    for (int setting : {0, 16, 32}) {
        settings.depth = setting;
        for (bool safe : {true, false}) {
            settings.safe_pixel_funcs = safe;
            BITMAP* b = make(8, 2, 2);
            clear_to_color(b, 0);
            EXPECT_EQ(FATAL_MESSAGE_OF(key_tile(b, 4, -17)), "Invalid color depth (8) for tile 4/-17");
            EXPECT_EQ(raw_get(b, 0, 0), 0);
        }
    }
}

} // namespace
