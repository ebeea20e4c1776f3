// The whole-map picture drawing real tiles, linked into ./gfx, at every depth the viewer runs in.
#include "render/render_map.h"

#include <allegro.h>

#include <memory>

#include "tests/render/render_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Every tile of the fixture has a colour of its own, so that a pixel tells which tile it
// came from; none is black (the key) or magenta (the mask).
constexpr int fill_green = 0x00FF00;
constexpr int ground_yellow = 0xFFFF00;
constexpr int ground_tall = 0x008000;
constexpr int holed_pink = 0xFF8080;
constexpr int red = 0xFF0000;
constexpr int dark_red = 0x800000;
constexpr int holed_orange = 0xFF4000;
constexpr int high_id_grey = 0x404040;
constexpr int blue = 0x0000FF;
constexpr int tall_blue = 0x000080;
constexpr int cyan = 0x00FFFF;
constexpr int white = 0xFFFFFF;
constexpr int wide_teal = 0x008080;
constexpr int tall_olive = 0x808000;
constexpr int orange = 0xFF8000;
constexpr int very_tall_purple = 0x800080;

// Tile ids by library (3: fill and layers 0, 6; 4: layer 1; 5: layer 2; 6: layers 3, 4; 7: layer 5).
enum : int {
    t3_fill = 1, t3_ground = 2, t3_tall = 3, t3_holed = 4,
    t4_red = 1, t4_dark_red = 2, t4_holed = 3, t4_high = 40000,
    t5_blue = 1, t5_tall = 2,
    t6_cyan = 1, t6_white = 2, t6_wide = 3, t6_tall = 4,
    t7_orange = 1, t7_very_tall = 2,
};

// Hole of the holed tiles, inside the tile.
constexpr int hole_x = 20, hole_y = 8, hole_w = 16, hole_h = 12;

class map_image_test : public map_image_fixture {
protected:
    static void SetUpTestSuite()
    {
        start_allegro_headless(32);
        folder = new scratch_folder;
        link_and_free("gfx/gfx003.tkx", {{100 + t3_fill, solid_picture(64, 32, fill_green)},
                                         {100 + t3_ground, solid_picture(64, 32, ground_yellow)},
                                         {100 + t3_tall, solid_picture(64, 64, ground_tall)},
                                         {100 + t3_holed, holed_picture(64, 32, holed_pink, hole_x, hole_y, hole_w, hole_h)}});
        link_and_free("gfx/gfx004.tkx", {{100 + t4_red, solid_picture(64, 32, red)},
                                         {100 + t4_dark_red, solid_picture(64, 32, dark_red)},
                                         {100 + t4_holed, holed_picture(64, 32, holed_orange, hole_x, hole_y, hole_w, hole_h)},
                                         {100 + t4_high, solid_picture(64, 32, high_id_grey)}});
        link_and_free("gfx/gfx005.tkx", {{100 + t5_blue, solid_picture(64, 32, blue)},
                                         {100 + t5_tall, solid_picture(64, 64, tall_blue)}});
        link_and_free("gfx/gfx006.tkx", {{100 + t6_cyan, solid_picture(64, 64, cyan)},
                                         {100 + t6_white, solid_picture(64, 32, white)},
                                         {100 + t6_wide, solid_picture(96, 40, wide_teal)},
                                         {100 + t6_tall, solid_picture(64, 64, tall_olive)}});
        link_and_free("gfx/gfx007.tkx", {{100 + t7_orange, solid_picture(64, 95, orange)},
                                         {100 + t7_very_tall, solid_picture(64, 200, very_tall_purple)}});
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    // A colour as the picture holds it at this depth.
    static int px(int rgb) { return makecol(getr24(rgb), getg24(rgb), getb24(rgb)); }
    int at(int x, int y) const { return getpixel(map_image, x, y); }

    static scratch_folder* folder;
};

scratch_folder* map_image_test::folder = nullptr;

// Does the cell box at (x0, y0) of some cell of the map contain the pixel?
bool in_some_box(const map_data& map, int px, int py)
{
    for (int y = 0; y <= map.max_y; ++y) {
        for (int x = 0; x <= map.max_x; ++x) {
            const int x0 = geo::cell_origin_x(x, y, map.max_y), y0 = geo::cell_origin_y(x, y);
            if (px >= x0 && px < x0 + 64 && py >= y0 && py < y0 + 32)
                return true;
        }
    }
    return false;
}

TEST_P(map_image_test, fill_tile_covers_every_cell_box_on_black)
{
    const struct {
        int max_x, max_y, fill, colour;
    } cases[] = {{0, 0, t3_fill, fill_green}, {3, 2, t3_fill, fill_green}, {2, 5, t3_fill, fill_green},
                 // Tile 0 is the blank tile: nothing but black.
                 {3, 2, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.max_x << " x " << c.max_y << " fill " << c.fill);
        const map_data map = make_map(c.max_x, c.max_y, c.fill, {});
        build(map);
        ASSERT_EQ(map_image->w, geo::picture_width(c.max_x, c.max_y));
        ASSERT_EQ(map_image->h, geo::picture_height(c.max_x, c.max_y));
        EXPECT_EQ(bitmap_color_depth(map_image), GetParam());
        long wrong = 0;
        for (int y = 0; y < map_image->h; ++y)
            for (int x = 0; x < map_image->w; ++x)
                wrong += at(x, y) != (in_some_box(map, x, y) ? px(c.colour) : 0);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_P(map_image_test, single_cell_map_is_320_by_288_with_its_box_at_128)
{
    build(make_map(0, 0, t3_fill, {}));
    EXPECT_EQ(map_image->w, 320);
    EXPECT_EQ(map_image->h, 288);
    const colour_area fill = find_colour(map_image, px(fill_green));
    EXPECT_EQ(fill.count, 64 * 32);
    EXPECT_EQ(fill.left, 128);
    EXPECT_EQ(fill.top, 128);
}

// One tile on the worked example's map: it must cover exactly its rectangle, clipped by the picture.
TEST_P(map_image_test, tile_of_each_layer_lands_where_its_offsets_put_it)
{
    const struct {
        int layer, x, y, id, colour;
        int left, top, w, h;  // the part of the tile on the picture
    } cases[] = {
        {0, 1, 2, t3_ground, ground_yellow, 160, 176, 64, 32},
        {1, 1, 2, t4_red, red, 160, 176, 64, 32},
        {2, 1, 2, t5_blue, blue, 160, 176, 64, 32},
        {3, 1, 2, t6_cyan, cyan, 128, 144, 64, 64},
        {4, 1, 2, t6_tall, tall_olive, 160, 144, 64, 64},
        {4, 1, 2, t6_wide, wide_teal, 128, 168, 96, 40},
        {5, 1, 2, t7_orange, orange, 160, 50, 64, 95},
        {6, 1, 2, t3_tall, ground_tall, 160, 112, 64, 64},
        // At the top corner a 200-pixel layer-5 tile starts at y = -103 and is cut at the edge.
        {5, 0, 0, t7_very_tall, very_tall_purple, 192, 0, 64, 97},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << " tile " << c.id);
        build(make_map(3, 2, t3_fill, {{c.layer, c.x, c.y, c.id}}));
        const colour_area a = find_colour(map_image, px(c.colour));
        EXPECT_EQ(a.count, static_cast<long>(c.w) * c.h);
        EXPECT_EQ(a.left, c.left);
        EXPECT_EQ(a.top, c.top);
        EXPECT_EQ(a.right, c.left + c.w - 1);
        EXPECT_EQ(a.bottom, c.top + c.h - 1);
    }
}

// Two tiles overlap; the one drawn later shows at the probe.
TEST_P(map_image_test, what_shows_where_two_tiles_meet)
{
    const struct {
        const char* what;
        placed_tile first, second;
        int probe_x, probe_y, colour;
    } cases[] = {
        {"pass 1: layer 2 over layer 0 of its cell", {0, 1, 1, t3_ground}, {2, 1, 1, t5_blue}, 200, 170, blue},
        {"pass 2 over pass 1 in one cell", {1, 1, 1, t4_red}, {2, 1, 1, t5_blue}, 200, 170, red},
        {"layer 4 over layer 1 of its cell", {1, 1, 1, t4_red}, {4, 1, 1, t6_white}, 200, 170, white},
        {"layer 6 over layer 5 of its cell", {5, 1, 1, t7_orange}, {6, 1, 1, t3_tall}, 200, 110, ground_tall},
        // Cell (0, 0) is higher on the screen than (1, 1), whose 64-high tile reaches up into it.
        {"layer 1 higher up over layer 2 lower down", {1, 0, 0, t4_red}, {2, 1, 1, t5_tall}, 200, 140, red},
        {"pass 2: the lower cell over the higher", {1, 0, 0, t4_red}, {4, 1, 1, t6_tall}, 200, 140, tall_olive},
        // (0, 1) and (1, 0) share a screen row; the right one's wide tile reaches left over the other.
        {"right neighbour over left", {1, 0, 1, t4_red}, {4, 1, 0, t6_wide}, 200, 150, wide_teal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build(make_map(3, 2, t3_fill, {c.first, c.second}));
        EXPECT_EQ(at(c.probe_x, c.probe_y), px(c.colour));
        // Listed the other way round, the layers and cells still decide.
        build(make_map(3, 2, t3_fill, {c.second, c.first}));
        EXPECT_EQ(at(c.probe_x, c.probe_y), px(c.colour));
    }
}

TEST_P(map_image_test, later_entry_for_a_cell_wins_and_id_0_empties_it)
{
    // Cell (1, 1) has its box at (192, 160).
    map_data two_rows = make_map(3, 2, t3_fill, {{1, 1, 1, t4_red}});
    two_rows.gfx_layers[1].push_back(gfx_row{1, {gfx_tile{1, t4_dark_red}}});
    const struct {
        const char* what;
        map_data map;
        int colour, gone;
    } cases[] = {
        {"same row", make_map(3, 2, t3_fill, {{1, 1, 1, t4_red}, {1, 1, 1, t4_dark_red}}), dark_red, red},
        {"later row of the same y", two_rows, dark_red, red},
        {"id 0 after a tile", make_map(3, 2, t3_fill, {{1, 1, 1, t4_red}, {1, 1, 1, 0}}), fill_green, red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build(c.map);
        EXPECT_EQ(find_colour(map_image, px(c.gone)).count, 0);
        EXPECT_EQ(at(200, 170), px(c.colour));
    }
}

// Entries that must leave no trace: the picture is the one of the map without them.
TEST_P(map_image_test, layer_7_and_entries_outside_the_map_draw_nothing)
{
    const std::vector<placed_tile> base = {{0, 1, 1, t3_ground}, {5, 3, 2, t7_orange}};
    build(make_map(3, 2, t3_fill, base));
    const bitmap_ptr expected = owned(map_image);
    map_image = nullptr;

    const struct {
        const char* what;
        placed_tile extra;
    } cases[] = {
        {"layer 7", {7, 1, 2, 1}},
        // Without a bound x = 4, y = 0 would land on cell (0, 1) of a 4-wide table.
        {"x beyond max_x", {1, 4, 0, t4_red}},
        {"y beyond max_y", {1, 0, 3, t4_red}},
        {"far corner", {5, 255, 255, t7_orange}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<placed_tile> tiles = base;
        tiles.push_back(c.extra);
        build(make_map(3, 2, t3_fill, tiles));
        EXPECT_EQ(count_differences(map_image, expected.get()), 0);
    }
}

TEST_P(map_image_test, black_of_a_tile_shows_what_lies_beneath)
{
    const struct {
        const char* what;
        int fill;
        std::vector<placed_tile> tiles;
        int rim, beneath;
    } cases[] = {
        {"holed fill over the cleared picture", t3_holed, {}, holed_pink, 0},
        {"holed layer-1 tile over the fill", t3_fill, {{1, 0, 0, t4_holed}}, holed_orange, fill_green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build(make_map(0, 0, c.fill, c.tiles));
        // The single cell's box is at (128, 128).
        const int hx = 128 + hole_x, hy = 128 + hole_y;
        EXPECT_EQ(at(hx - 1, hy), px(c.rim));
        EXPECT_EQ(at(hx + hole_w, hy + hole_h - 1), px(c.rim));
        long wrong = 0;
        for (int y = hy; y < hy + hole_h; ++y)
            for (int x = hx; x < hx + hole_w; ++x)
                wrong += at(x, y) != px(c.beneath);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_P(map_image_test, tile_ids_above_32767_reach_the_cache_unchanged)
{
    build(make_map(3, 2, t3_fill, {{1, 1, 1, t4_high}}));
    EXPECT_EQ(at(200, 170), px(high_id_grey));
    EXPECT_EQ(build_error(make_map(3, 2, t3_fill, {{1, 1, 1, 40001}})),
              "Failed to load tile: 4/40001\n." PATH_SEP "gfx" PATH_SEP "gfx004.tkx has no bitmap resource 40101");
}

INSTANTIATE_TEST_SUITE_P(depth, map_image_test, testing::Values(15, 16, 24, 32),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "_bits"; });

} // namespace
