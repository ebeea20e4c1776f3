// The renderer against the same map drawn tile by tile with Allegro's draw_sprite on one
// thread: its faster drawing, its bands and its threads must not change a single pixel, at
// any depth the viewer runs in, for the whole picture and for any rectangle of it.
#include "render/render_map.h"

#include <allegro.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gfx/tile_set.h"
#include "map/cells.h"
#include "tests/render/render_fixture.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"

namespace {

constexpr int magenta = 0xFF00FF;
// Magenta once cut to 5 bits a channel, so transparent at 15 and 16 bits only.
constexpr int near_magenta = 0xFC00FC;

// A tile of colour rgb with transparent parts that start and end runs everywhere a row
// can: a black hole (keyed), a magenta one (the mask colour itself, and index 0 at 8
// bits), a near-magenta block, a black left column and a black diagonal of single pixels.
BITMAP* holed_tile(int w, int h, int rgb)
{
    BITMAP* b = solid_picture(w, h, rgb);
    rectfill(b, w / 4, h / 4, w / 2, h / 2, 0);
    rectfill(b, w / 2 + 2, h / 8, w - 1, h / 4, makecol24(255, 0, 255));
    rectfill(b, w / 8, h / 2 + 2, w / 4, h - 1, makecol24(getr24(near_magenta), 0, getb24(near_magenta)));
    vline(b, 0, 0, h / 3, 0);
    for (int i = 0; i < w && i < h; i += 3)
        putpixel(b, w - 1 - i, i, 0);
    return b;
}

// Tile ids by library (3: fill and layers 0, 6; 4: layer 1; 5: layer 2; 6: layers 3, 4; 7: layer 5).
enum : int {
    t3_fill = 1, t3_ground = 2, t3_magenta = 3, t3_solid = 4, t3_solid_tall = 5, t3_small = 6, t3_other_hole = 7,
    t4_red = 1, t4_solid = 2,
    t5_blue = 1,
    t6_wide = 1, t6_tall = 2,
    t7_tall = 1, t7_huge = 2,
};

// Links the tiles into ./gfx; rotated, each tile has its red, green and blue turned round
// (the mask colour aside), so that a test can put other pictures behind the same ids.
void link_tiles(bool rotated = false)
{
    auto c = [rotated](int rgb) { return rotated ? (rgb >> 8) | ((rgb & 0xFF) << 16) : rgb; };
    link_and_free("gfx/gfx003.tkx", {{100 + t3_fill, holed_tile(64, 32, c(0x20C020))},
                                     {100 + t3_ground, holed_tile(64, 32, c(0xC0C020))},
                                     {100 + t3_magenta, solid_picture(64, 32, magenta)},
                                     {100 + t3_solid, solid_picture(64, 32, c(0x3060A0))},
                                     {100 + t3_solid_tall, solid_picture(70, 40, c(0xA06030))},
                                     {100 + t3_small, solid_picture(32, 16, c(0x30A060))},
                                     {100 + t3_other_hole, holed_picture(64, 32, c(0x6030A0), 0, 0, 20, 10)}});
    link_and_free("gfx/gfx004.tkx", {{100 + t4_red, holed_tile(64, 32, c(0xC02020))},
                                     {100 + t4_solid, solid_picture(64, 32, c(0x602020))}});
    link_and_free("gfx/gfx005.tkx", {{100 + t5_blue, holed_tile(64, 32, c(0x2020C0))}});
    // Wide enough to reach past the left edge from the leftmost cell.
    link_and_free("gfx/gfx006.tkx", {{100 + t6_wide, holed_tile(300, 120, c(0x20A0A0))},
                                     {100 + t6_tall, holed_tile(64, 64, c(0x808020))}});
    // Tall enough to reach past the top edge from the top cell, and past the left one too.
    link_and_free("gfx/gfx007.tkx", {{100 + t7_tall, holed_tile(64, 95, c(0xE08020))},
                                     {100 + t7_huge, holed_tile(300, 300, c(0x802080))}});
}

// A tile's pixels as Allegro's sprite functions see them (transparent pixels the mask
// colour), which the test's tile set must have; made once per tile and call of `made`.
using tile_bitmaps = std::map<const tile*, bitmap_ptr>;
BITMAP* tile_of(tile_set& tiles, int library, int id, tile_bitmaps& made)
{
    auto t = tiles.get(library, id);
    if (!t)
        throw std::runtime_error(t.err().text());
    auto found = made.find(*t);
    if (found == made.end())
        found = made.emplace(*t, owned(sprite_bitmap((*t)->sprite))).first;
    return found->second.get();
}

// Our picture as an Allegro bitmap.
bitmap_ptr as_bitmap(gfx::image_view picture)
{
    return owned(to_bitmap(picture));
}

// The map drawn the plain way: the fill under every cell, the last entry of each cell
// and layer, layers 0 and 2 for the whole map, then the others, each with draw_sprite.
// Layers outside the mask are left out.
bitmap_ptr drawn_with_draw_sprite(const map_data& map, tile_set& tiles, unsigned layers = geo::all_layers)
{
    using namespace geo;
    const int max_x = map.max_x, max_y = map.max_y;
    bitmap_ptr picture = owned(create_bitmap(picture_width(max_x, max_y), picture_height(max_x, max_y)));
    clear_bitmap(picture.get());
    tile_bitmaps made;
    BITMAP* fill = tile_of(tiles, 3, map.fill_tile, made);
    for (int y = 0; y <= max_y; ++y)
        for (int x = 0; x <= max_x; ++x)
            draw_sprite(picture.get(), fill, cell_origin_x(x, y, max_y), cell_origin_y(x, y));

    std::vector<int> ids((static_cast<std::size_t>(max_x) + 1) * (static_cast<std::size_t>(max_y) + 1) * 8, 0);
    for (int layer = 0; layer < 7; ++layer)
        for (const gfx_row& row : map.gfx_layers[layer])
            if (layers & (1u << layer))
                for (const gfx_tile& t : row.tiles)
                    if (t.x <= max_x && row.y <= max_y)
                        ids[cell_layer_index(t.x, row.y, layer, max_x)] = t.id;

    for (const std::vector<int>& pass : {std::vector<int>{0, 2}, std::vector<int>{1, 3, 4, 5, 6}}) {
        for_each_cell_in_screen_order(max_x, max_y, [&](int x, int y) {
            for (int layer : pass) {
                const int id = ids[cell_layer_index(x, y, layer, max_x)];
                if (id == 0)
                    continue;
                BITMAP* tile = tile_of(tiles, layer_library(layer), id, made);
                draw_sprite(picture.get(), tile, layer_tile_x(layer, cell_origin_x(x, y, max_y), tile->w),
                            layer_tile_y(layer, cell_origin_y(x, y), tile->h));
            }
        });
    }
    return picture;
}

// Every layer of every cell set, the ids of a layer taking turns across the map.
map_data dense_map(int max_x, int max_y)
{
    const int ids_of_layer[7][2] = {{t3_ground, t3_fill}, {t4_red, t4_solid}, {t5_blue, 0}, {t6_wide, t6_tall},
                                    {t6_tall, t6_wide}, {t7_tall, t7_huge}, {t3_magenta, t3_ground}};
    std::vector<placed_tile> tiles;
    for (int layer = 0; layer < 7; ++layer)
        for (int y = 0; y <= max_y; ++y)
            for (int x = 0; x <= max_x; ++x)
                tiles.push_back({layer, x, y, ids_of_layer[layer][(x * 3 + y + layer) % 2]});
    return make_map(max_x, max_y, t3_fill, tiles);
}

struct map_case {
    const char* what;
    map_data map;
};

std::vector<map_case> maps()
{
    return {
        {"one cell, every layer over the holed fill",
         make_map(0, 0, t3_fill,
                  {{0, 0, 0, t3_ground}, {1, 0, 0, t4_red}, {2, 0, 0, t5_blue}, {3, 0, 0, t6_tall},
                   {4, 0, 0, t6_tall}, {5, 0, 0, t7_tall}, {6, 0, 0, t3_ground}})},
        {"neighbours overlapping through their holes",
         make_map(3, 2, t3_fill,
                  {{0, 1, 1, t3_ground}, {2, 1, 1, t5_blue}, {1, 0, 0, t4_red}, {1, 2, 1, t4_solid},
                   {4, 1, 0, t6_wide}, {4, 1, 1, t6_tall}, {5, 2, 1, t7_tall}, {6, 0, 1, t3_ground}})},
        {"tiles cut at the top and left edges",
         make_map(2, 3, t3_fill,
                  {{5, 0, 0, t7_huge}, {3, 0, 3, t6_wide}, {4, 0, 3, t6_wide}, {5, 0, 3, t7_huge},
                   {1, 0, 0, t4_red}, {6, 0, 0, t3_ground}})},
        // Tile 0, cleared to colour 0: black, or wholly transparent at 8 bits.
        {"blank fill", make_map(2, 2, 0, {{1, 1, 1, t4_red}, {5, 0, 0, t7_huge}, {3, 0, 2, t6_wide}})},
        {"fill of nothing but the mask colour", make_map(2, 1, t3_magenta, {{2, 1, 0, t5_blue}, {4, 0, 1, t6_tall}})},
        {"every layer of every cell", dense_map(6, 5)},
        // Layer 0 tiles opaque over all of the fill, which the renderer then leaves out,
        // beside holed ones and cells without layer 0, under neighbours that overlap them.
        {"fill covered by layer 0 in some cells",
         make_map(4, 3, t3_fill,
                  {{0, 0, 0, t3_solid}, {0, 1, 0, t3_solid_tall}, {0, 3, 0, t3_ground}, {0, 4, 0, t3_small},
                   {0, 0, 1, t3_solid_tall}, {0, 2, 1, t3_solid}, {0, 3, 1, t3_other_hole}, {0, 4, 1, t3_solid},
                   {0, 1, 2, t3_solid}, {0, 2, 2, t3_small}, {0, 3, 3, t3_solid_tall}, {0, 4, 3, t3_other_hole},
                   {2, 1, 0, t5_blue}, {2, 2, 1, t5_blue}, {1, 1, 1, t4_red}, {6, 2, 2, t3_ground},
                   {5, 3, 2, t7_tall}, {3, 0, 2, t6_wide}})},
    };
}

class map_image_sprite_test : public map_image_fixture {
protected:
    static void SetUpTestSuite()
    {
        start_allegro_headless(32);
        folder = new scratch_folder;
        link_tiles();
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override
    {
        map_image_fixture::SetUp();
        // At 8 bits the tiles are not keyed: their magenta turns into colour 0, the mask
        // there, and the viewer's palette gives every other colour an index of its own.
        options.key = GetParam() != 8;
        if (GetParam() == 8) {
            generate_332_palette(palette);
            select_palette(palette);
            options.format = allegro_format(8);
        }
    }
    void TearDown() override
    {
        // The tiles go with the cache while the test's driver, if any, is still there.
        map_image_fixture::TearDown();
        if (GetParam() == 8)
            unselect_palette();
    }
    // Builds the map and expects the plain drawing's pixels.
    void expect_as_draw_sprite(const map_data& map, util::thread_pool& pool = test_pool())
    {
        build(map, pool);
        const bitmap_ptr expected = drawn_with_draw_sprite(map, tiles());
        ASSERT_EQ(bitmap_color_depth(map_image), GetParam());
        EXPECT_EQ(count_differences(map_image, expected.get()), 0);
    }

    static scratch_folder* folder;
    PALETTE palette;
};

scratch_folder* map_image_sprite_test::folder = nullptr;

TEST_P(map_image_sprite_test, tiles_have_transparent_pixels_at_this_depth)
{
    // Without them the comparisons below would not cover the skipping of the mask colour.
    tile_bitmaps made;
    BITMAP* fill = tile_of(tiles(), 3, t3_fill, made);
    ASSERT_EQ(bitmap_color_depth(fill), GetParam());
    const colour_area mask = find_colour(fill, bitmap_mask_color(fill));
    EXPECT_GT(mask.count, 0);
    EXPECT_LT(mask.count, long{fill->w} * fill->h);
    EXPECT_EQ(find_colour(tile_of(tiles(), 3, t3_magenta, made), bitmap_mask_color(fill)).count, 64 * 32);
}

TEST_P(map_image_sprite_test, picture_is_the_one_draw_sprite_makes)
{
    for (const map_case& c : maps()) {
        SCOPED_TRACE(c.what);
        expect_as_draw_sprite(c.map);
    }
}

TEST_P(map_image_sprite_test, rebuilds_draw_the_same_pixels)
{
    // The second build of each map finds its tiles' drawing already prepared.
    for (const map_case& c : maps()) {
        SCOPED_TRACE(c.what);
        expect_as_draw_sprite(c.map);
        expect_as_draw_sprite(c.map);
    }
}

TEST_P(map_image_sprite_test, a_new_tile_set_draws_from_the_new_pictures)
{
    // Freed tiles may come back at the same addresses with other pictures behind them.
    const map_data map = dense_map(4, 3);
    expect_as_draw_sprite(map);
    const bitmap_ptr before = owned(create_bitmap(map_image->w, map_image->h));
    blit(map_image, before.get(), 0, 0, 0, 0, map_image->w, map_image->h);

    new_tiles();
    link_tiles(true);
    expect_as_draw_sprite(map);
    EXPECT_GT(count_differences(map_image, before.get()), 0);

    new_tiles();
    link_tiles();
    expect_as_draw_sprite(map);
    EXPECT_EQ(count_differences(map_image, before.get()), 0);
}

TEST_P(map_image_sprite_test, any_thread_count_draws_the_same_pixels)
{
    // Tiles 300 pixels tall and wide reach across several 64-row bands and out of the
    // picture; layer offsets move them into their neighbours' bands.
    const map_data map = dense_map(9, 7);
    // 0: no worker, every band drawn on this thread.
    for (int threads : {0, 1, 2, 3, 16}) {
        SCOPED_TRACE(threads);
        util::thread_pool pool(threads);
        expect_as_draw_sprite(map, pool);
    }
}

TEST_P(map_image_sprite_test, any_rectangle_equals_that_rectangle_of_the_whole_picture)
{
    const map_data map = dense_map(7, 6);
    const bitmap_ptr whole = drawn_with_draw_sprite(map, tiles());
    std::mt19937 random(12345);
    // Some fixed edge cases, then rectangles of every shape anywhere, partly outside too.
    std::vector<gfx::rect> cases = {{0, 0, whole->w, whole->h}, {0, 0, 1, 1}, {whole->w - 1, whole->h - 1, 1, 1},
                                 {0, 63, whole->w, 2},      {-40, -30, 100, 90}, {whole->w - 50, 10, 200, 150},
                                 {100, 0, 1, whole->h}};
    for (int i = 0; i < 30; ++i) {
        const int w = 1 + static_cast<int>(random() % 400), h = 1 + static_cast<int>(random() % 400);
        const int x = static_cast<int>(random() % (whole->w + 100)) - 50;
        const int y = static_cast<int>(random() % (whole->h + 100)) - 50;
        cases.push_back({x, y, w, h});
    }
    // Pools of 1 to 4 workers, one picked at random for each rectangle.
    util::thread_pool pools[4] = {util::thread_pool(1), util::thread_pool(2), util::thread_pool(3), util::thread_pool(4)};
    for (const gfx::rect& r : cases) {
        SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
        auto target = gfx::image::make(r.w, r.h, GetParam());
        ASSERT_TRUE(target.ok());
        auto drawn = render_map(map, tiles(), render_options{}, pools[random() % 4], r, *target);
        ASSERT_TRUE(drawn.ok()) << drawn.err().text();
        const bitmap_ptr part = as_bitmap(*target);
        // Outside the picture stays black.
        const bitmap_ptr expected = owned(create_bitmap(r.w, r.h));
        clear_bitmap(expected.get());
        blit(whole.get(), expected.get(), r.x, r.y, 0, 0, r.w, r.h);
        EXPECT_EQ(count_differences(part.get(), expected.get()), 0);
    }
}

TEST_P(map_image_sprite_test, layer_mask_leaves_out_exactly_those_layers)
{
    const map_data map = dense_map(5, 4);
    for (unsigned layers : {0u, 1u << 5, geo::all_layers & ~(1u << 3), (1u << 0) | (1u << 2), geo::all_layers}) {
        SCOPED_TRACE(layers);
        const gfx::rect r = whole_picture(map);
        auto target = gfx::image::make(r.w, r.h, GetParam());
        ASSERT_TRUE(target.ok());
        render_options o;
        o.layers = layers;
        ASSERT_TRUE(render_map(map, tiles(), o, test_pool(), r, *target).ok());
        EXPECT_EQ(count_differences(as_bitmap(*target).get(), drawn_with_draw_sprite(map, tiles(), layers).get()), 0);
    }
}

TEST_P(map_image_sprite_test, progress_reaches_the_end_and_false_cancels)
{
    const map_data map = dense_map(9, 9);
    const gfx::rect r = whole_picture(map);
    auto target = gfx::image::make(r.w, r.h, GetParam());
    ASSERT_TRUE(target.ok());
    const gfx::image_view part = *target;
    render_options o;
    double last = -1;
    bool monotonic = true;
    o.progress = [&](double done) {
        monotonic = monotonic && done >= last;
        last = done;
        return true;
    };
    ASSERT_TRUE(render_map(map, tiles(), o, test_pool(), r, part).ok());
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(last, 1.0);

    o.progress = [](double) { return false; };
    auto cancelled = render_map(map, tiles(), o, test_pool(), r, part);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.err().what, "Cancelled");
    EXPECT_EQ(cancelled.err().kind, util::error_kind::cancelled);
}

INSTANTIATE_TEST_SUITE_P(depth, map_image_sprite_test, testing::Values(8, 15, 16, 24, 32),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "_bits"; });

} // namespace
