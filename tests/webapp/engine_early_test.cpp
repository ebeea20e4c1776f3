// The browser engine's tiles drawn before the map is complete, natively: each the same
// bytes as the tile drawn from the complete map, whichever tile comes first, with tiles
// tall and wide enough to reach far from their cells; and a first view whose tiles come
// late in the drawing's order still leaves the budget's failure at the tile a clean
// opening names.
#include <allegro.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "map/map_writer.h"
#include "tests/render/render_fixture.h"
#include "webapp/engine_api.h"

namespace {

constexpr int tile_bytes = 256 * 256 * 4;

void save_map(const map_data& map)
{
    auto bytes = write_map(map);
    ASSERT_TRUE(bytes) << bytes.err().text();
    std::ofstream("world.tkz", std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                       static_cast<std::streamsize>(bytes->size()));
}

// Library n with tiles 1..count, tile id of w x h(id), each its own colour.
void link_sized(int n, int count, int w, int (*h)(int))
{
    std::vector<tkx_resource> r;
    for (int id = 1; id <= count; ++id)
        r.push_back({100 + id, solid_picture(w, h(id), 0x203040 * n + 0x0b0705 * id)});
    link_and_free("gfx/gfx00" + std::to_string(n) + ".tkx", r);
}

std::vector<uint8_t> tile(int z, int x, int y)
{
    const uint8_t* t = tm_tile(z, x, y, 127);
    EXPECT_NE(t, nullptr) << tm_message();
    return t ? std::vector<uint8_t>(t, t + tile_bytes) : std::vector<uint8_t>{};
}

// 48 x 48 cells: ground everywhere, layer-5 towers up to 1400 rows tall and layer-3
// walls 1300 pixels wide here and there, so that a tile's pixels come from cells further
// away than the margin the engine cuts the map with.
struct world : ::testing::Test {
    scratch_folder folder;
    void SetUp() override
    {
        start_allegro_headless(32);
        link_sized(3, 8, 64, [](int) { return 32; });
        link_sized(4, 4, 64, [](int id) { return 40 + 10 * id; });
        link_sized(5, 4, 64, [](int id) { return 20 + id; });
        link_sized(6, 4, 1300, [](int id) { return 60 + 30 * id; });
        link_sized(7, 4, 64, [](int id) { return 350 * id; });
        std::vector<placed_tile> placed;
        // A layer at a time, so that each row of a layer is one row of the file.
        for (int layer : {0, 1, 3, 5})
            for (int y = 0; y <= 47; ++y)
                for (int x = 0; x <= 47; ++x) {
                    if (layer == 0)
                        placed.push_back({0, x, y, 1 + (x + 2 * y) % 8});
                    else if (layer == 1 && (x + y * 5) % 9 == 0)
                        placed.push_back({1, x, y, 1 + y % 4});
                    else if (layer == 3 && (x * 5 + y) % 31 == 0)
                        placed.push_back({3, x, y, 1 + x % 4});
                    else if (layer == 5 && (x * 7 + y * 3) % 29 == 0)
                        placed.push_back({5, x, y, 1 + (x + y) % 4});
                }
        save_map(make_map(47, 47, 2, placed));
    }
};

TEST_F(world, tiles_drawn_before_the_map_is_complete_equal_the_complete_maps)
{
    ASSERT_EQ(tm_open("world.tkz", 64, 127, 0), 1) << tm_message();
    const int width = tm_info()[0], height = tm_info()[1], top = tm_info()[2];
    ASSERT_GE(top, 2);
    int compared = 0;
    for (int z : {top, top - 1})
        for (int ty = 0; ty * (256 << (top - z)) < height; ++ty)
            for (int tx = 0; tx * (256 << (top - z)) < width; ++tx) {
                ASSERT_EQ(tm_open("world.tkz", 64, 127, 0), 1) << tm_message();
                const std::vector<uint8_t> want = tile(z, tx, ty);
                // A fresh lazy opening, this tile its first: it is drawn from the cells
                // that reach it alone, then a neighbour from the same cut-down map.
                ASSERT_EQ(tm_open("world.tkz", 64, 127, 1), 1) << tm_message();
                ASSERT_EQ(tm_is_complete(), 0);
                EXPECT_EQ(tile(z, tx, ty), want) << "zoom " << z << " tile " << tx << "," << ty;
                const int nx = tx > 0 ? tx - 1 : tx + 1;
                const std::vector<uint8_t> neighbour = tile(z, nx, ty);
                ASSERT_EQ(tm_complete(127), 1) << tm_message();
                EXPECT_EQ(neighbour, tile(z, nx, ty)) << "zoom " << z << " tile " << nx << "," << ty;
                ++compared;
            }
    EXPECT_GT(compared, 10);
}

TEST(early_budget, a_first_view_late_in_the_drawing_order_leaves_the_failure_where_it_was)
{
    start_allegro_headless(32);
    scratch_folder folder;
    link_sized(3, 8, 64, [](int) { return 32; });
    link_sized(6, 4, 200, [](int) { return 180; });  // 144 KiB each
    link_sized(7, 4, 64, [](int) { return 600; });   // 150 KiB each
    // 60 x 60 cells of ground; walls in the top rows, the first the drawing meets, and
    // towers in the bottom corner, the last. Under 1 MiB the third tower is one too many.
    std::vector<placed_tile> placed;
    for (int y = 0; y <= 59; ++y)
        for (int x = 0; x <= 59; ++x)
            placed.push_back({0, x, y, 1 + (x + 2 * y) % 8});
    for (int id = 1; id <= 4; ++id) {
        placed.push_back({3, 2 * id, 0, id});
        placed.push_back({5, 54 + id, 57, id});
    }
    save_map(make_map(59, 59, 2, placed));
    ASSERT_EQ(tm_open("world.tkz", 1, 127, 0), 0);
    const std::string clean = tm_message();
    ASSERT_EQ(clean.rfind("Out of tile memory: tile 7/", 0), 0u) << clean;
    // The bottom corner's tile first: its towers are decoded before the walls.
    ASSERT_EQ(tm_open("world.tkz", 1, 127, 1), 1) << tm_message();
    const int top = tm_info()[2];
    EXPECT_NE(tm_tile(top, 7, 7, 127), nullptr) << tm_message();
    EXPECT_EQ(tm_complete(127), 0);
    EXPECT_EQ(std::string(tm_message()), clean);
}

} // namespace
