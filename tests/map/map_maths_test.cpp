// The projection and bookkeeping of the map picture, without drawing anything.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "map/cells.h"
#include "map/geometry.h"

namespace {

using namespace geo;

using cell = std::pair<int, int>;

std::vector<cell> walk(int max_x, int max_y)
{
    std::vector<cell> cells;
    for_each_cell_in_screen_order(max_x, max_y, [&](int x, int y) { cells.emplace_back(x, y); });
    return cells;
}

TEST(map_maths, picture_size)
{
    const struct {
        int max_x, max_y, w, h;
    } cases[] = {{0, 0, 320, 288}, {3, 2, 480, 368}, {2, 3, 480, 368}, {99, 99, 6656, 3456}, {255, 255, 16640, 8448}};
    for (const auto& c : cases) {
        EXPECT_EQ(picture_width(c.max_x, c.max_y), c.w) << c.max_x << "," << c.max_y;
        EXPECT_EQ(picture_height(c.max_x, c.max_y), c.h) << c.max_x << "," << c.max_y;
    }
}

TEST(map_maths, cell_origins_of_the_worked_example_and_the_single_cell)
{
    const struct {
        int x, y, max_y, x0, y0;
    } cases[] = {{1, 2, 2, 160, 176}, {0, 0, 2, 192, 128}, {3, 0, 2, 288, 176}, {3, 2, 2, 224, 208}, {0, 0, 0, 128, 128}};
    for (const auto& c : cases) {
        EXPECT_EQ(cell_origin_x(c.x, c.y, c.max_y), c.x0) << c.x << "," << c.y;
        EXPECT_EQ(cell_origin_y(c.x, c.y), c.y0) << c.x << "," << c.y;
    }
}

// Whatever the shape of the map, its diamond keeps 128 pixels off every edge of the picture.
TEST(map_maths, margin_of_128_on_every_side)
{
    const cell shapes[] = {{0, 0}, {3, 2}, {0, 7}, {9, 0}, {255, 1}, {255, 255}};
    for (const auto& [max_x, max_y] : shapes) {
        int left = INT32_MAX, top = INT32_MAX, right = 0, bottom = 0;
        for (int y = 0; y <= max_y; ++y) {
            for (int x = 0; x <= max_x; ++x) {
                left = std::min(left, cell_origin_x(x, y, max_y));
                top = std::min(top, cell_origin_y(x, y));
                right = std::max(right, cell_origin_x(x, y, max_y) + 64);
                bottom = std::max(bottom, cell_origin_y(x, y) + 32);
            }
        }
        EXPECT_EQ(left, 128) << max_x << "," << max_y;
        EXPECT_EQ(top, 128) << max_x << "," << max_y;
        EXPECT_EQ(picture_width(max_x, max_y) - right, 128) << max_x << "," << max_y;
        EXPECT_EQ(picture_height(max_x, max_y) - bottom, 128) << max_x << "," << max_y;
    }
}

TEST(map_maths, walk_of_the_worked_example)
{
    const std::vector<cell> expected = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {1, 1}, {2, 0},
                                        {1, 2}, {2, 1}, {3, 0}, {2, 2}, {3, 1}, {3, 2}};
    EXPECT_EQ(walk(3, 2), expected);
}

// Each cell once; screen rows from the top down, each from left to right.
TEST(map_maths, walk_visits_every_cell_once_in_screen_order)
{
    const cell shapes[] = {{0, 0}, {2, 3}, {0, 5}, {5, 0}, {1, 255}, {255, 255}};
    for (const auto& [max_x, max_y] : shapes) {
        const std::vector<cell> cells = walk(max_x, max_y);
        EXPECT_EQ(cells.size(), static_cast<size_t>((max_x + 1) * (max_y + 1))) << max_x << "," << max_y;
        EXPECT_EQ(std::set<cell>(cells.begin(), cells.end()).size(), cells.size()) << max_x << "," << max_y;
        for (size_t i = 0; i < cells.size(); ++i) {
            const auto [x, y] = cells[i];
            ASSERT_TRUE(x >= 0 && x <= max_x && y >= 0 && y <= max_y) << x << "," << y;
            if (i == 0)
                continue;
            const auto [px, py] = cells[i - 1];
            const int y0 = cell_origin_y(x, y), prev_y0 = cell_origin_y(px, py);
            ASSERT_GE(y0, prev_y0) << x << "," << y;
            if (y0 == prev_y0) {
                ASSERT_EQ(cell_origin_x(x, y, max_y), cell_origin_x(px, py, max_y) + 64) << x << "," << y;
            }
        }
    }
}

// The tiles of the worked example's cell (1, 2), whose box is at (160, 176).
TEST(map_maths, tile_placed_by_its_bottom_right_corner_with_the_layer_offset)
{
    const struct {
        int layer, w, h, x, y;
    } cases[] = {{0, 64, 32, 160, 176}, {5, 64, 95, 160, 50}, {3, 64, 64, 128, 144},
                 {6, 64, 64, 160, 112}, {4, 96, 40, 128, 168}, {1, 10, 5, 214, 203}};
    for (const auto& c : cases) {
        EXPECT_EQ(layer_tile_x(c.layer, 160, c.w), c.x) << "layer " << c.layer;
        EXPECT_EQ(layer_tile_y(c.layer, 176, c.h), c.y) << "layer " << c.layer;
    }
}

TEST(map_maths, centring_halves_each_size_before_subtracting)
{
    const struct {
        int image, view, scroll;
    } cases[] = {{480, 800, -160}, {368, 384, -8}, {6656, 800, 2928}, {3456, 384, 1536},
                 // 79 / 2 would give 39: the halves are taken one by one.
                 {480, 401, 40},
                 {368, 383, -7}};
    for (const auto& c : cases)
        EXPECT_EQ(centred_scroll(c.image, c.view), c.scroll) << c.image << " in " << c.view;
}

TEST(map_maths, cell_table_runs_row_by_row_with_seven_entries_a_cell)
{
    EXPECT_EQ(cell_layer_index(0, 0, 0, 3), 0u);
    EXPECT_EQ(cell_layer_index(1, 2, 5, 3), (4u * 2u + 1u) * 7u + 5u);
    EXPECT_EQ(cell_layer_index(0, 1, 0, 3), 28u);
    EXPECT_EQ(cell_layer_index(254, 254, 6, 254), 255u * 255u * 7u - 1u);
}

// Whether the centre of pixel (px, py) lies inside the diamond of the box at (x0, y0),
// worked out in floating point from the diamond's four corners.
bool in_diamond(int px, int py, int x0, int y0)
{
    const double dx = (px + 0.5 - (x0 + 32.0)) / 32.0;
    const double dy = (py + 0.5 - (y0 + 16.0)) / 16.0;
    return std::abs(dx) + std::abs(dy) < 1.0;
}

TEST(map_maths, cell_at_inverts_the_projection_on_every_pixel)
{
    // Every pixel of small maps, square and lopsided, against a brute-force search of the
    // diamonds: each pixel centre lies in at most one, and cell_at names it.
    for (auto [max_x, max_y] : {std::pair{0, 0}, {3, 2}, {2, 5}, {6, 6}}) {
        const int w = picture_width(max_x, max_y), h = picture_height(max_x, max_y);
        long inside = 0;
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px) {
                std::optional<cell_pos> expected;
                for (int y = 0; y <= max_y; ++y)
                    for (int x = 0; x <= max_x; ++x)
                        if (in_diamond(px, py, cell_origin_x(x, y, max_y), cell_origin_y(x, y))) {
                            ASSERT_FALSE(expected) << px << "," << py << " in two diamonds";
                            expected = cell_pos{x, y};
                        }
                const auto got = cell_at(px, py, max_x, max_y);
                ASSERT_EQ(got.has_value(), expected.has_value()) << px << "," << py << " on " << max_x << "x" << max_y;
                if (got) {
                    EXPECT_EQ(*got, *expected) << px << "," << py;
                    ++inside;
                }
            }
        // The diamonds tile the map's area: half of each box, 1024 pixels a cell.
        EXPECT_EQ(inside, 1024L * (max_x + 1) * (max_y + 1)) << max_x << "x" << max_y;
    }
}

TEST(map_maths, cell_at_of_box_centres_and_far_outside)
{
    EXPECT_EQ(cell_at(192, 192, 3, 2), (cell_pos{1, 2}));  // the worked example's cell (1, 2)
    EXPECT_EQ(cell_at(160, 144, 0, 0), (cell_pos{0, 0}));  // the single cell's box centre
    EXPECT_FALSE(cell_at(128, 128, 0, 0));                  // its box corner is outside the diamond
    EXPECT_FALSE(cell_at(-5000, -5000, 254, 254));
    EXPECT_FALSE(cell_at(100000, 100000, 254, 254));
    EXPECT_EQ(cell_at(cell_origin_x(254, 254, 254) + 32, cell_origin_y(254, 254) + 16, 254, 254), (cell_pos{254, 254}));
}

} // namespace
