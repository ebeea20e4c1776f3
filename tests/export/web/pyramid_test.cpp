// The pyramid writer on pictures made in the test: the level sizes, the box filter's
// rounding and edges, every level joined back against a plain halving, the black tiles
// left out, the rows asked for, and the failures.
#include "export/pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <vector>

#include "render/reduce.h"
#include "tests/support/test_pool.h"
#include "tests/support/tkx_fixture.h"
#include "tests/export/web/pyramid_check.h"

namespace {

TEST(pyramid_levels, sizes_and_grids)
{
    const struct {
        int w, h, top, zoom, level_w, level_h, columns, rows;
    } cases[] = {
        {1, 1, 0, 0, 1, 1, 1, 1},
        {256, 256, 0, 0, 256, 256, 1, 1},
        {257, 10, 1, 1, 257, 10, 2, 1},
        {257, 10, 1, 0, 129, 5, 1, 1},
        // The largest map: 255 x 255 cells.
        {16576, 8416, 7, 7, 16576, 8416, 65, 33},
        {16576, 8416, 7, 0, 130, 66, 1, 1},
        {16576, 8416, 7, 3, 1036, 526, 5, 3},
        // Each halving rounds up, so an odd size keeps its last pixel at every level.
        {1025, 3, 3, 1, 257, 1, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " zoom " << c.zoom);
        EXPECT_EQ(pyramid::top_zoom(c.w, c.h), c.top);
        const pyramid::level_size s = pyramid::size_at(c.w, c.h, c.zoom);
        EXPECT_EQ(s.width, c.level_w);
        EXPECT_EQ(s.height, c.level_h);
        EXPECT_EQ(s.columns, c.columns);
        EXPECT_EQ(s.rows, c.rows);
    }
}

// Grey pixels (r = g = b) for the halving table.
std::vector<uint8_t> grey(const std::vector<int>& values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.insert(out.end(), 3, static_cast<uint8_t>(v));
    return out;
}

// The halving each level is made by: the box reduction by 2.
TEST(pyramid_halving, rounds_to_nearest_and_averages_the_pixels_present_at_edges)
{
    const struct {
        int w, rows;
        std::vector<int> in, out;
    } cases[] = {
        {2, 2, {0, 1, 1, 1}, {1}},         // 3/4 rounds up
        {2, 2, {0, 0, 0, 1}, {0}},         // 1/4 rounds down
        {2, 2, {0, 1, 0, 1}, {1}},         // 2/4, half way, goes up
        {2, 2, {255, 255, 255, 255}, {255}},
        {3, 1, {10, 11, 255}, {11, 255}},  // a lone right pixel is kept as it is
        {1, 3, {1, 2, 3}, {2, 3}},         // so is a lone bottom one
        {3, 3, {0, 0, 8, 0, 0, 9, 7, 6, 5}, {0, 9, 7, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.rows);
        std::vector<uint8_t> out(c.out.size() * 3, 0xEE);
        box_reducer(c.w, 2).reduce(grey(c.in).data(), c.rows, out.data());
        EXPECT_EQ(out, grey(c.out));
    }
    // Channels are averaged apart.
    const std::vector<uint8_t> in = {10, 0, 255, 20, 0, 255, 30, 1, 0, 40, 1, 0};
    std::vector<uint8_t> out(3);
    box_reducer(2, 2).reduce(in.data(), 2, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{25, 1, 128}));
}

// A picture of several bands with odd sizes, black but for a patterned patch and one
// dark pixel alone in the bottom-right tile.
rgb_picture test_picture(int w, int h)
{
    rgb_picture p;
    p.w = w;
    p.h = h;
    p.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    for (int y = 300; y < h - 200; ++y)
        for (int x = 280; x < w - 150; ++x) {
            uint8_t* px = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
            px[0] = static_cast<uint8_t>(x * 7 + y);
            px[1] = static_cast<uint8_t>((x ^ y) * 3);
            px[2] = static_cast<uint8_t>(y * 5 - x);
        }
    p.rgb[(static_cast<size_t>(h - 1) * w + (w - 1)) * 3 + 2] = 1;
    return p;
}

struct written {
    temp_dir dir;
    std::mutex asking;
    std::vector<std::array<int, 3>> asked; // y, rows and slot of each call of the source
    util::result<pyramid_stats> stats = util::error{"not run", ""};
};

// Written on a pool of that many workers (0: every core).
void write(written& out, const rgb_picture& p, int threads, int bands_at_once = 1)
{
    util::thread_pool pool(thread_count(threads));
    pyramid_options options;
    options.bands_at_once = bands_at_once;
    out.stats = write_pyramid(out.dir.path(), p.w, p.h,
                              [&](int y, int rows, uint8_t* rgb, int slot) -> util::result<void> {
                                  {
                                      std::lock_guard lock(out.asking);
                                      out.asked.push_back({y, rows, slot});
                                  }
                                  std::copy_n(p.rgb.data() + static_cast<size_t>(y) * p.w * 3,
                                              static_cast<size_t>(rows) * p.w * 3, rgb);
                                  return {};
                              },
                              options, pool);
}

TEST(pyramid_write, every_level_joined_back_equals_the_box_filtered_picture)
{
    // One band at a time on one thread, and three bands drawn at once (the last group
    // short of one) on every core.
    for (auto [threads, at_once] : {std::pair{1, 1}, std::pair{0, 3}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << at_once << " bands at once");
        const rgb_picture p = test_picture(1201, 1100);
        written out;
        write(out, p, threads, at_once);
        ASSERT_TRUE(out.stats.ok()) << out.stats.err().text();
        const pyramid_census census = check_pyramid(out.dir.path(), p);
        EXPECT_EQ(census.first_fault, "");
        EXPECT_EQ(out.stats->top_zoom, 3);
        EXPECT_EQ(out.stats->tiles_written, census.tiles);
        EXPECT_EQ(out.stats->tiles_skipped, census.black);
        EXPECT_EQ(out.stats->bytes_written, census.bytes);
        // Levels 3..0: 5 x 5, 3 x 3, 2 x 2 and 1 tile. The black border leaves out the top
        // row, the left column and the bottom row of the top level but its last tile (12),
        // whose one dark pixel survives every halving: its mean with black rounds up to 1.
        // That leaves out 2 tiles of the bottom row at zoom 2 and 1 at zoom 1.
        EXPECT_EQ(census.tiles + census.black, 25u + 9u + 4u + 1u);
        EXPECT_EQ(census.black, 12u + 2u + 1u);
        EXPECT_TRUE(std::filesystem::exists(out.dir.path() + "/3/4/4.png"));
    }
}

TEST(pyramid_write, asks_for_each_row_once_from_the_top_in_bands_of_one_tile)
{
    const rgb_picture p = test_picture(600, 700);
    {
        written out;
        write(out, p, 2);
        ASSERT_TRUE(out.stats.ok()) << out.stats.err().text();
        const std::vector<std::array<int, 3>> expected = {{0, 256, 0}, {256, 256, 0}, {512, 188, 0}};
        EXPECT_EQ(out.asked, expected);
    }
    {
        // Two at once: each pair of bands in slots of their own.
        written out;
        write(out, p, 2, 2);
        ASSERT_TRUE(out.stats.ok()) << out.stats.err().text();
        std::sort(out.asked.begin(), out.asked.end());
        const std::vector<std::array<int, 3>> expected = {{0, 256, 0}, {256, 256, 1}, {512, 188, 0}};
        EXPECT_EQ(out.asked, expected);
        EXPECT_EQ(check_pyramid(out.dir.path(), p).first_fault, "");
    }
}

TEST(pyramid_write, a_picture_of_one_tile_or_less_is_zoom_0_alone)
{
    rgb_picture p = test_picture(256, 5);
    p.rgb[0] = 200;
    written out;
    write(out, p, 0);
    ASSERT_TRUE(out.stats.ok()) << out.stats.err().text();
    EXPECT_EQ(out.stats->top_zoom, 0);
    EXPECT_EQ(out.stats->tiles_written, 1u);
    EXPECT_EQ(check_pyramid(out.dir.path(), p).first_fault, "");
}

TEST(pyramid_write, failures_come_back_with_their_reason)
{
    const rgb_picture p = test_picture(600, 700);
    {
        temp_dir dir;
        auto stats = write_pyramid(dir.path(), p.w, p.h,
                                   [](int y, int, uint8_t*, int) -> util::result<void> {
                                       if (y > 0)
                                           return util::error{"Failed to load tile 3/9", "it is not there"};
                                       return {};
                                   },
                                   {}, test_pool());
        ASSERT_FALSE(stats.ok());
        EXPECT_EQ(stats.err().text(), "Failed to load tile 3/9\nit is not there");
    }
    {
        temp_dir dir;
        int calls = 0;
        pyramid_options options;
        options.progress = [&](double fraction) {
            EXPECT_GT(fraction, 0.0);
            return ++calls < 2;
        };
        auto stats = write_pyramid(dir.path(), p.w, p.h,
                                   [](int, int, uint8_t*, int) -> util::result<void> { return {}; }, options,
                                   test_pool());
        ASSERT_FALSE(stats.ok());
        EXPECT_EQ(stats.err().what, "Cancelled");
        EXPECT_EQ(stats.err().kind, util::error_kind::cancelled);
        EXPECT_EQ(calls, 2);
    }
    {
        // A folder that can't be written to.
        auto stats = write_pyramid("/proc/tarnmap-none", p.w, p.h,
                                   [](int, int, uint8_t*, int) -> util::result<void> { return {}; }, {},
                                   test_pool());
        ASSERT_FALSE(stats.ok());
        EXPECT_NE(stats.err().text().find("/proc/tarnmap-none/0"), std::string::npos) << stats.err().text();
    }
}

} // namespace
