// Our pictures, their views and the span sprites, against Allegro: a view clips as a
// clipping rectangle does, and a sprite drawn anywhere, cut by any view, leaves exactly
// the pixels draw_sprite leaves, at every depth.
#include "gfx/image.h"

#include <allegro.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "gfx/colour.h"
#include "gfx/coverage.h"
#include "gfx/sprite.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"

namespace {

// Throws when there is no picture, since gtest's ASSERT macros cannot be used in a function that
// returns a value.
gfx::image make(int w, int h, int depth)
{
    auto made = gfx::image::make(w, h, depth);
    if (!made)
        throw std::runtime_error("no memory for a test picture");
    return std::move(made).value();
}

// All the bits a stored pixel has: 0xFF at 8, 0xFFFFFF at 24. Depth 15 gives 0xFFFF because its
// pixels take two bytes, so the spare top bit is tested too. Depth 32 is a case of its own because
// shifting a 32-bit value by 32 is undefined.
uint32_t value_bits(int depth)
{
    return depth == 32 ? 0xFFFFFFFFu : (1u << (depth == 15 ? 16 : depth)) - 1;
}

TEST(image, views_are_the_rectangle_clipped_to_the_picture)
{
    gfx::image p = make(10, 6, 32);
    // {-3, -2, 5, 4} covers columns -3..1 and rows -2..1, of which 0..1 and 0..1 remain: 2x2 at
    // the corner. In the last two cases x + w passes the largest int, so a clip that adds them in
    // 32 bits would fail. A rectangle with nothing left is 0x0, even if only one side was empty.
    const struct {
        gfx::rect asked, got;
    } cases[] = {
        {{0, 0, 10, 6}, {0, 0, 10, 6}},  {{2, 1, 3, 2}, {2, 1, 3, 2}},  {{-3, -2, 5, 4}, {0, 0, 2, 2}},
        {{8, 4, 10, 10}, {8, 4, 2, 2}},  {{10, 0, 1, 1}, {0, 0, 0, 0}}, {{0, 6, 5, 1}, {0, 0, 0, 0}},
        {{-5, 0, 5, 6}, {0, 0, 0, 0}},   {{3, 3, 0, 2}, {0, 0, 0, 0}},  {{3, 3, -4, 2}, {0, 0, 0, 0}},
        {{2147483000, 0, 2000, 1}, {0, 0, 0, 0}}, {{1, 1, 2147483647, 2147483647}, {1, 1, 9, 5}},
    };
    // Each pixel holds its own position, y * 10 + x, so one read at a view's corner tells where
    // the view lies.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            p.view().put(x, y, static_cast<uint32_t>(y * 10 + x));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked.x << "," << c.asked.y << " " << c.asked.w << "x" << c.asked.h);
        const gfx::image_view v = p.view().sub(c.asked);
        EXPECT_EQ(v.width(), c.got.w);
        EXPECT_EQ(v.height(), c.got.h);
        EXPECT_EQ(v.empty(), c.got.w == 0);
        if (!v.empty()) {
            EXPECT_EQ(v.get(0, 0), static_cast<uint32_t>(c.got.y * 10 + c.got.x)) << "the view's corner";
        }
    }
    // A view of a view is placed in the first view's pixels.
    const gfx::image_view inner = p.view().sub({2, 1, 6, 4}).sub({1, 1, 10, 10});
    // The first view starts at (2, 1) and the second one pixel further in, at (3, 2) of the
    // picture, hence the value 23. Of the 6x4 pixels 5x3 remain.
    EXPECT_EQ(inner.width(), 5);
    EXPECT_EQ(inner.height(), 3);
    EXPECT_EQ(inner.get(0, 0), 23u);
    // Clearing a view clears its rectangle only.
    inner.clear();
    long zero = 0;
    // Pixel (0, 0) was zero from the start and is left out, so the count is the 5 * 3 pixels
    // cleared through the view.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            zero += p.view().get(x, y) == 0 && y * 10 + x != 0;
    EXPECT_EQ(zero, 15);
}

TEST(image, pixels_round_trip_at_every_depth_in_allegros_byte_order)
{
    start_allegro_headless(32);
    std::mt19937 random(5);
    for (int depth : {8, 15, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        gfx::image p = make(7, 3, depth);
        // Rows follow each other without padding.
        EXPECT_EQ(p.view().stride(), 7 * gfx::bytes_per_pixel(depth));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                p.view().put(x, y, static_cast<uint32_t>(random()) & value_bits(depth));
        // The copy is made after the pixels are written; getpixel then reads the same bytes by
        // Allegro's rules.
        BITMAP* b = to_bitmap(p);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(p.view().get(x, y), static_cast<uint32_t>(getpixel(b, x, y)));
        destroy_bitmap(b);
    }
    EXPECT_FALSE(gfx::image::make(5, 5, 12).ok()) << "no such depth";
    EXPECT_FALSE(gfx::image::make(-1, 5, 32).ok());
    // 2^60 pixels of four bytes are 2^62 bytes: a size computed in 32 bits would wrap and might
    // look small enough.
    EXPECT_FALSE(gfx::image::make(1 << 30, 1 << 30, 32).ok()) << "more than memory holds";
    EXPECT_TRUE(gfx::image::make(0, 0, 32).ok()) << "an empty picture is a picture";
}

// A tile with everything a row of spans can hold: holes inside, holes at both ends,
// a row with nothing, a row with everything, single pixels.
gfx::image holed_tile(int w, int h, int depth, std::mt19937& random)
{
    gfx::image t = make(w, h, depth);
    const uint32_t mask = gfx::mask_colour(depth);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A random value that happens to be the mask has its lowest bit flipped, so that holes
            // come from the pattern below alone.
            uint32_t v = static_cast<uint32_t>(random()) & value_bits(depth);
            if (v == mask)
                v ^= 1;
            // Row 1 is all hole; the middle row has one long hole from x = 3 to w - 3. Row 0 is
            // exempt below and stays full, so even a tile one pixel high has something to draw.
            const bool hole = y == 1 || (y % 5 == 2 && x % 3 == 0) || (y % 7 == 3 && (x < 4 || x >= w - 3)) ||
                              (x + y) % 11 == 0 || (y == h / 2 && x > 2 && x < w - 2);
            t.view().put(x, y, hole && y != 0 ? mask : v);
        }
    return t;
}

// The parameter is the colour depth, given to Allegro anew before each test.
class sprite_test : public testing::TestWithParam<int> {
protected:
    void SetUp() override { start_allegro_headless(GetParam()); }
};

TEST_P(sprite_test, drawn_anywhere_into_any_view_as_draw_sprite_with_that_clip)
{
    const int depth = GetParam();
    // Seeded by the depth, so a failing round comes out the same on every run.
    std::mt19937 random(static_cast<unsigned>(depth));
    for (int round = 0; round < 300; ++round) {
        const int w = 1 + static_cast<int>(random() % 70), h = 1 + static_cast<int>(random() % 40);
        const gfx::image picture = holed_tile(w, h, depth, random);
        const gfx::sprite s(picture);
        ASSERT_EQ(s.width(), w);
        ASSERT_EQ(s.height(), h);
        BITMAP* tile = to_bitmap(picture);

        gfx::image target = make(90, 60, depth);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 90; ++x)
                target.view().put(x, y, static_cast<uint32_t>(random()) & value_bits(depth));
        // Copied before the sprite is drawn, so both sides start from the same noise.
        BITMAP* expected = to_bitmap(target);
        // The view: anywhere in the target, sometimes the whole of it.
        gfx::rect r{static_cast<int>(random() % 90), static_cast<int>(random() % 60), 1 + static_cast<int>(random() % 90),
                    1 + static_cast<int>(random() % 60)};
        if (round % 10 == 0)
            r = {0, 0, 90, 60};
        // The rectangle may reach past the target: at x = 89 with width 90 the view is one pixel
        // wide. Its corner is always inside, so r.x and r.y remain the view's origin, but its size
        // must be asked of the view.
        const gfx::image_view view = target.view().sub(r);
        // Positions in the view's own pixels, inside, across every edge and wholly outside.
        const int x = static_cast<int>(random() % 200) - 100, y = static_cast<int>(random() % 140) - 70;
        s.draw(view, x, y);

        // Allegro's clip corners are inclusive, hence the - 1. The sprite's position counts from
        // the view's corner, so r.x and r.y are added for Allegro.
        set_clip_rect(expected, r.x, r.y, r.x + view.width() - 1, r.y + view.height() - 1);
        draw_sprite(expected, tile, r.x + x, r.y + y);
        // The whole target is compared, not just the view, so a pixel written outside the view
        // fails too.
        for (int py = 0; py < 60; ++py)
            for (int px = 0; px < 90; ++px)
                ASSERT_EQ(target.view().get(px, py), static_cast<uint32_t>(getpixel(expected, px, py)))
                    << "round " << round << " at " << px << "," << py << ": " << w << "x" << h << " at " << x << ","
                    << y << " in " << r.x << "," << r.y << " " << view.width() << "x" << view.height();
        destroy_bitmap(expected);
        destroy_bitmap(tile);
    }
}

// Front to back: a stack of sprites drawn last first with one coverage, then the pixels
// nothing covered zeroed, leaves what draw_sprite leaves drawing them first to last onto
// black; and no pixel is written twice.
TEST_P(sprite_test, drawn_front_to_back_under_a_coverage_as_draw_sprite_back_to_front)
{
    const int depth = GetParam();
    std::mt19937 random(static_cast<unsigned>(depth) + 7);
    for (int round = 0; round < 60; ++round) {
        struct placed {
            gfx::image picture;
            gfx::sprite s;
            int x, y;
        };
        std::vector<placed> stack;
        const int count = 1 + static_cast<int>(random() % 25);
        for (int i = 0; i < count; ++i) {
            const int w = 1 + static_cast<int>(random() % 50), h = 1 + static_cast<int>(random() % 30);
            gfx::image picture = holed_tile(w, h, depth, random);
            gfx::sprite s(picture.view());
            stack.push_back({std::move(picture), std::move(s), static_cast<int>(random() % 120) - 30,
                             static_cast<int>(random() % 80) - 20});
        }
        const int tw = 1 + static_cast<int>(random() % 90), th = 1 + static_cast<int>(random() % 50);
        gfx::image target = make(tw, th, depth);
        // What was there before shows nowhere: every pixel is a tile's or zeroed.
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x)
                target.view().put(x, y, static_cast<uint32_t>(random()) & value_bits(depth));
        gfx::coverage cover;
        cover.reset(tw, th);
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            it->s.draw_under(target, it->x, it->y, cover);
        // Drawn again, the stack changes nothing: every pixel it reaches is covered.
        gfx::image again = make(tw, th, depth);
        gfx::copy_pixels(target, again);
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            it->s.draw_under(again, it->x, it->y, cover);
        const int bytes = gfx::bytes_per_pixel(depth);
        for (int y = 0; y < th; ++y) {
            ASSERT_EQ(std::memcmp(target.view().row(y), again.view().row(y), static_cast<size_t>(tw * bytes)), 0);
            cover.each_gap(y, [&](int a, int b) {
                std::memset(target.view().at(a, y), 0, static_cast<size_t>((b - a) * bytes));
            });
        }
        BITMAP* expected = create_bitmap_ex(depth, tw, th);
        clear_bitmap(expected);
        for (const placed& p : stack) {
            BITMAP* tile = to_bitmap(p.picture);
            draw_sprite(expected, tile, p.x, p.y);
            destroy_bitmap(tile);
        }
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x)
                ASSERT_EQ(target.view().get(x, y), static_cast<uint32_t>(getpixel(expected, x, y)))
                    << "round " << round << " at " << x << "," << y;
        destroy_bitmap(expected);
    }
}

// A tile without a transparent pixel, as the tiles of an 8-bit picture are.
gfx::image solid_tile(int w, int h, int depth, std::mt19937& random)
{
    gfx::image t = make(w, h, depth);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = static_cast<uint32_t>(random()) & value_bits(depth);
            t.view().put(x, y, v == gfx::mask_colour(depth) ? v ^ 1 : v);
        }
    return t;
}

// The edges of a coverage of a bit per column: spans ending and starting on the words'
// edges, wide spans over many words, a tile wholly hidden, rows and then the whole
// picture full. Each scene, listed back to front, drawn front to back, leaves what
// draw_sprite leaves drawing it back to front onto black.
TEST_P(sprite_test, front_to_back_meets_draw_sprite_at_the_coverage_s_edges)
{
    const int depth = GetParam();
    struct placed_tile {
        int x, y, w, h;
        bool solid;
    };
    struct scene {
        const char* what;
        int w, h;
        std::vector<placed_tile> tiles;
        bool all_full;
    };
    const std::vector<scene> scenes = {
        {"spans on the words' edges", 200, 6,
         {{-5, 0, 210, 6, false}, {0, 0, 63, 2, true}, {63, 1, 1, 3, true}, {64, 0, 64, 4, true},
          {127, 2, 2, 4, true}, {128, 3, 72, 3, true}},
         false},
        {"a tile wholly hidden", 130, 20, {{10, 2, 100, 15, false}, {5, 1, 120, 18, true}}, false},
        {"rows full, then every row", 128, 8,
         {{-20, -3, 170, 14, false}, {-6, 0, 140, 8, true}, {3, 2, 50, 3, false}, {0, 0, 128, 4, true}}, true},
        {"one span over five words, the last one partly", 257, 3,
         {{0, 0, 257, 3, true}, {30, 0, 200, 3, false}, {256, 1, 1, 1, true}}, true},
        {"a wide tile's ends covered, its middle open", 257, 2,
         {{0, 0, 257, 2, true}, {0, 0, 70, 2, true}, {190, 0, 67, 2, true}}, true},
        {"solid tiles only, as at 8 bits", 190, 40,
         {{-10, -10, 90, 45, true}, {60, 5, 70, 30, true}, {100, 20, 100, 30, true}, {64, 0, 64, 40, true}}, false},
    };
    std::mt19937 random(static_cast<unsigned>(depth) + 70);
    for (const scene& sc : scenes) {
        SCOPED_TRACE(sc.what);
        std::vector<gfx::image> pictures;
        std::vector<gfx::sprite> sprites;
        for (const placed_tile& t : sc.tiles) {
            pictures.push_back(t.solid ? solid_tile(t.w, t.h, depth, random) : holed_tile(t.w, t.h, depth, random));
            sprites.emplace_back(pictures.back().view());
        }
        gfx::image target = make(sc.w, sc.h, depth);
        for (int y = 0; y < sc.h; ++y)
            for (int x = 0; x < sc.w; ++x)
                target.view().put(x, y, static_cast<uint32_t>(random()) & value_bits(depth));
        gfx::coverage cover;
        cover.reset(sc.w, sc.h);
        for (size_t i = sc.tiles.size(); i-- > 0;)
            sprites[i].draw_under(target, sc.tiles[i].x, sc.tiles[i].y, cover);
        EXPECT_EQ(cover.all_full(), sc.all_full);
        const int bytes = gfx::bytes_per_pixel(depth);
        for (int y = 0; y < sc.h; ++y)
            cover.each_gap(y, [&](int a, int b) {
                std::memset(target.view().at(a, y), 0, static_cast<size_t>((b - a) * bytes));
            });
        BITMAP* expected = create_bitmap_ex(depth, sc.w, sc.h);
        clear_bitmap(expected);
        for (size_t i = 0; i < sc.tiles.size(); ++i) {
            BITMAP* tile = to_bitmap(pictures[i]);
            draw_sprite(expected, tile, sc.tiles[i].x, sc.tiles[i].y);
            destroy_bitmap(tile);
        }
        for (int y = 0; y < sc.h; ++y)
            for (int x = 0; x < sc.w; ++x)
                ASSERT_EQ(target.view().get(x, y), static_cast<uint32_t>(getpixel(expected, x, y))) << x << "," << y;
        destroy_bitmap(expected);
    }
}

// The spans a row keeps: runs handed out are exactly the columns not covered before, and
// the gaps left are the columns nothing covered.
TEST(coverage, hands_out_each_column_once_and_leaves_the_rest_as_gaps)
{
    struct step {
        int from, to;
        std::vector<std::pair<int, int>> copied;
    };
    struct row_case {
        int width;
        std::vector<step> steps;
        std::vector<std::pair<int, int>> gaps;
        bool full;
    };
    const std::vector<row_case> cases = {
        {10, {}, {{0, 10}}, false},
        {10, {{2, 5, {{2, 5}}}, {5, 7, {{5, 7}}}}, {{0, 2}, {7, 10}}, false},
        {10, {{6, 8, {{6, 8}}}, {1, 3, {{1, 3}}}, {0, 10, {{0, 1}, {3, 6}, {8, 10}}}}, {}, true},
        {10, {{4, 6, {{4, 6}}}, {4, 6, {}}, {3, 4, {{3, 4}}}, {5, 9, {{6, 9}}}}, {{0, 3}, {9, 10}}, false},
        {10, {{0, 1, {{0, 1}}}, {9, 10, {{9, 10}}}, {2, 3, {{2, 3}}}, {1, 9, {{1, 2}, {3, 9}}}}, {}, true},
        {10, {{3, 3, {}}}, {{0, 10}}, false},
        // Columns held a bit each, 64 to a word: runs that end, start and cross at the words' edges.
        {200, {{63, 65, {{63, 65}}}, {127, 129, {{127, 129}}}, {62, 130, {{62, 63}, {65, 127}, {129, 130}}}},
         {{0, 62}, {130, 200}}, false},
        {200, {{60, 70, {{60, 70}}}, {0, 200, {{0, 60}, {70, 200}}}}, {}, true},
        {128, {{64, 128, {{64, 128}}}, {0, 64, {{0, 64}}}, {0, 128, {}}}, {}, true},
        {130, {{0, 64, {{0, 64}}}, {128, 130, {{128, 130}}}}, {{64, 128}}, false},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const row_case& rc = cases[c];
        gfx::coverage cover;
        cover.reset(rc.width, 2);
        for (const step& s : rc.steps) {
            std::vector<std::pair<int, int>> copied;
            cover.cover(1, s.from, s.to, [&](int a, int b) { copied.emplace_back(a, b); });
            EXPECT_EQ(copied, s.copied) << "case " << c << " step " << s.from << "-" << s.to;
        }
        std::vector<std::pair<int, int>> gaps;
        cover.each_gap(1, [&](int a, int b) { gaps.emplace_back(a, b); });
        EXPECT_EQ(gaps, rc.gaps) << "case " << c;
        EXPECT_EQ(cover.full(1), rc.full) << "case " << c;
        EXPECT_FALSE(cover.full(0));
        EXPECT_FALSE(cover.all_full());
    }
    // Many spans in one row, covered one by one out of order, then the whole: the row
    // ends full, and then the picture of one row is.
    gfx::coverage cover;
    cover.reset(301, 1);
    std::vector<int> starts;
    for (int x = 0; x < 300; x += 3)
        starts.push_back(x);
    std::shuffle(starts.begin(), starts.end(), std::mt19937(5));
    int copied = 0;
    for (int x : starts)
        cover.cover(0, x, x + 1, [&](int a, int b) { copied += b - a; });
    cover.cover(0, 0, 301, [&](int a, int b) { copied += b - a; });
    EXPECT_EQ(copied, 301);
    EXPECT_TRUE(cover.full(0));
    EXPECT_TRUE(cover.all_full());
}

TEST_P(sprite_test, opaque_pixels_and_their_values_are_the_picture_s)
{
    const int depth = GetParam();
    std::mt19937 random(99);
    const gfx::image picture = holed_tile(23, 17, depth, random);
    const gfx::sprite s(picture);
    long opaque = 0;
    // The loops go one pixel past each edge, where opaque must answer false. The inside test comes
    // first below, so the picture itself is never read out there.
    for (int y = -1; y <= 17; ++y)
        for (int x = -1; x <= 23; ++x) {
            const bool inside = x >= 0 && y >= 0 && x < 23 && y < 17;
            const bool expected = inside && picture.view().get(x, y) != gfx::mask_colour(depth);
            ASSERT_EQ(s.opaque(x, y), expected) << x << "," << y;
            if (expected) {
                ++opaque;
                EXPECT_EQ(s.pixel(x, y), picture.view().get(x, y));
            }
        }
    // Both bounds keep the test from passing on a tile that is all hole or has no hole.
    EXPECT_GT(opaque, 100);
    EXPECT_LT(opaque, 23 * 17);
    // Spans hold only the opaque pixels: the sprite is smaller than the picture with holes.
    EXPECT_LT(s.bytes(), static_cast<uint64_t>(23 * 17 * gfx::bytes_per_pixel(depth)) + 18 * 4 + 200 * 8);
}

TEST_P(sprite_test, a_wholly_transparent_or_empty_picture_draws_nothing)
{
    const int depth = GetParam();
    gfx::image clear = make(12, 9, depth);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            clear.view().put(x, y, gfx::mask_colour(depth));
    gfx::image target = make(20, 20, depth);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            target.view().put(x, y, 5);
    // In turn: a sprite with no opaque pixel, a default one, one of a 0x0 picture, and an empty
    // view as the target. The temporary picture lives to the end of its statement, long enough for
    // its view to be read.
    gfx::sprite(clear.view()).draw(target, 3, 3);
    gfx::sprite().draw(target, 0, 0);
    gfx::sprite(make(0, 0, depth).view()).draw(target, 0, 0);
    gfx::sprite(clear.view()).draw(target.view().sub({0, 0, 0, 0}), 0, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(target.view().get(x, y), 5u) << x << "," << y;
    EXPECT_FALSE(gfx::sprite(clear.view()).opaque(0, 0));
    // The size stays the picture's, though no pixel is opaque.
    EXPECT_EQ(gfx::sprite(clear.view()).width(), 12);
}

INSTANTIATE_TEST_SUITE_P(depth, sprite_test, testing::Values(8, 15, 16, 24, 32),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "_bits"; });

} // namespace
