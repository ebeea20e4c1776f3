// The tiles a map needs, decoded on many threads before the first band: every outcome is
// the one of asking for them one after another in drawing order. The first tile that
// cannot be had is the one the drawing meets first, the budget admits tiles in that order,
// and the picture is the same pixel for pixel. Checked against the tile set asked serially
// along the walk of map/cells.h, on 8 threads, with many tiles good and several bad.
#include <allegro.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "map/cells.h"
#include "map/geometry.h"
#include "render/render_map.h"
#include "tests/support/test_support.h"
#include "tests/render/render_fixture.h"
#include "util/parallel.h"

namespace {

constexpr int good_tiles = 24;
constexpr int threads = 8;

// Library n with tiles 1..good_tiles of w x h (h + id when growing), and tile `junk`
// (when not 0) linked from bytes that are no picture.
void link_library(int n, int w, int h, bool growing = false, int junk = 0)
{
    temp_dir scratch;
    std::vector<std::pair<int, std::string>> files;
    for (int id = 1; id <= good_tiles; ++id) {
        if (id == junk)
            continue;
        BITMAP* b = solid_picture(w, growing ? h + 8 * id : h, 0x101010 * n + 0x030507 * id);
        const std::string file = scratch.file(std::to_string(id) + ".bmp");
        save_bmp(file.c_str(), b, nullptr);
        destroy_bitmap(b);
        files.push_back({100 + id, file});
    }
    if (junk != 0) {
        // The linker drops 14 bytes as the file header; the rest is no DIB.
        std::ofstream(scratch.file("junk.bmp"), std::ios::binary) << "BMxxxxxxxxxxxxjunkjunkjunk";
        files.push_back({100 + junk, scratch.file("junk.bmp")});
    }
    link_tkx_files("gfx/gfx00" + std::to_string(n) + ".tkx", files);
}

// A 6 x 6 map with a good tile (10 and up) on layers 0, 1, 2 and 5 of every cell, then
// `extra` on top (a later entry for a cell replaces the earlier one).
map_data busy_map(int fill, const std::vector<placed_tile>& extra)
{
    std::vector<placed_tile> placed;
    for (int layer : {0, 1, 2, 5})
        for (int y = 0; y <= 5; ++y)
            for (int x = 0; x <= 5; ++x)
                placed.push_back({layer, x, y, 10 + (x * 5 + y * 3 + layer) % (good_tiles - 9)});
    placed.insert(placed.end(), extra.begin(), extra.end());
    return make_map(5, 5, fill, placed);
}

// The tile set asked one tile after another in drawing order, as the renderer once did:
// the first refusal, or an empty one when every tile was had.
util::error serial_first_failure(const map_data& map, tile_set& tiles, unsigned layers)
{
    const cell_table table(map);
    util::error failed;
    if (auto fill = tiles.get(geo::fill_library, table.fill_tile()); !fill)
        return fill.err();
    walk_layer_tiles(table, {}, layers, walk_direction::forward, [&](int layer, int, int, uint16_t id) {
        auto t = tiles.get(geo::layer_library(layer), id);
        if (!t)
            failed = t.err();
        return t.ok();
    });
    return failed;
}

util::error prepared_failure(const map_data& map, tile_set& tiles, unsigned layers, util::thread_pool& pool)
{
    render_options o;
    o.layers = layers;
    auto prepared = prepare_map(map, tiles, o, pool);
    return prepared ? util::error{} : prepared.err();
}

struct failure_case {
    const char* name;
    int fill;
    std::vector<placed_tile> bad;
    std::string first;  // the message the drawing order gives
    unsigned layers = geo::all_layers;
};

// Bad tiles: 3/9 and 5/7 are no pictures, library 4 has no tile 50, library 6 is missing.
// Several of each case sit where a wrong order (by library, by id, by finishing first)
// would name another.
const failure_case failure_cases[] = {
    {"fill_before_every_layer", 9, {{2, 0, 0, 7}, {0, 0, 0, 9}},
     "Failed to convert HBITMAP to BITMAP for tile 3/9"},
    {"pass_1_at_the_bottom_before_pass_2_at_the_top", 1, {{1, 0, 0, 50}, {3, 0, 0, 1}, {2, 5, 5, 7}},
     "Failed to convert HBITMAP to BITMAP for tile 5/7"},
    {"upper_screen_row_first", 1, {{3, 0, 3, 1}, {1, 1, 1, 50}}, "Failed to load tile: 4/50"},
    {"missing_library_on_an_upper_row_first", 1, {{1, 1, 1, 50}, {3, 1, 0, 2}},
     "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx006.tkx"},
    {"left_of_a_row_first", 1, {{1, 4, 0, 50}, {4, 0, 4, 3}}, "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx006.tkx"},
    {"left_of_a_row_first_the_other_way", 1, {{4, 4, 0, 3}, {1, 0, 4, 50}}, "Failed to load tile: 4/50"},
    {"layers_of_a_cell_in_pass_2_order", 1, {{6, 2, 2, 9}, {1, 2, 2, 50}}, "Failed to load tile: 4/50"},
    {"layer_0_of_the_next_cell_after_layer_2", 1, {{0, 1, 0, 9}, {2, 0, 0, 7}},
     "Failed to convert HBITMAP to BITMAP for tile 5/7"},
    {"layers_left_out_are_not_asked_for", 1, {{2, 0, 0, 7}, {1, 5, 5, 50}, {6, 4, 5, 9}},
     "Failed to convert HBITMAP to BITMAP for tile 3/9",
     geo::all_layers & ~(1u << 2)},
};

void PrintTo(const failure_case& c, std::ostream* os)
{
    *os << c.name;
}

class first_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(first_failure, is_the_tile_the_drawing_meets_first)
{
    const failure_case& c = GetParam();
    start_allegro_headless(32);
    scratch_folder folder;
    link_library(3, 64, 32, false, 9);
    link_library(4, 64, 48);
    link_library(5, 64, 32, false, 7);
    link_library(7, 64, 95);
    const map_data map = busy_map(c.fill, c.bad);

    tile_set serial_tiles(tile_set_options{});
    const util::error serial = serial_first_failure(map, serial_tiles, c.layers);
    EXPECT_EQ(serial.what, c.first);
    auto pool = util::thread_pool::start(threads);
    ASSERT_TRUE(pool) << pool.err().text();
    // Fresh sets each time: the decoding finishes in another order each run.
    for (int run = 0; run < 10; ++run) {
        tile_set tiles(tile_set_options{});
        const util::error e = prepared_failure(map, tiles, c.layers, **pool);
        EXPECT_EQ(e.what, c.first) << "run " << run;
        EXPECT_EQ(e.why, serial.why) << "run " << run;
        // What was admitted before the failure is what the serial asking admitted.
        EXPECT_EQ(tiles.memory_used(), serial_tiles.memory_used()) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, first_failure, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Tiles of library 4 (layer 1, pass 2) growing with their id, placed so that the drawing
// meets them neither by id nor by size, and large ones of library 3 on layer 0 (pass 1)
// at the bottom of the map: admitted in the drawing's order, the budget runs out on one
// tile in the middle of it.
TEST(tile_budget, admits_tiles_in_drawing_order)
{
    start_allegro_headless(32);
    scratch_folder folder;
    link_library(3, 64, 32, true);
    link_library(4, 64, 48, true);
    std::vector<placed_tile> placed;
    for (int y = 0; y <= 5; ++y)
        for (int x = 0; x <= 5; ++x)
            placed.push_back({1, x, y, 1 + (x * 7 + y * 11) % good_tiles});
    for (int x = 0; x <= 5; ++x)
        placed.push_back({0, x, 5, good_tiles - x});
    const map_data map = make_map(5, 5, 1, placed);

    // Every tile once, in drawing order, as the budget must see them.
    tile_set unbounded(tile_set_options{});
    std::vector<std::pair<tile_key, uint64_t>> met;  // each tile first met, and the bytes held after it
    auto meet = [&](int library, int id) {
        const uint64_t before = unbounded.memory_used();
        ASSERT_TRUE(unbounded.get(library, id).ok());
        if (unbounded.memory_used() != before)
            met.push_back({tile_key{library, id}, unbounded.memory_used()});
    };
    const cell_table table(map);
    meet(geo::fill_library, table.fill_tile());
    walk_layer_tiles(table, {}, geo::all_layers, walk_direction::forward,
                     [&](int layer, int, int, uint16_t id) { meet(geo::layer_library(layer), id); });
    ASSERT_GT(met.size(), 20u);
    // Room for the first half and a little, not for the next tile.
    const size_t last_admitted = met.size() / 2;
    tile_set_options bounded;
    bounded.memory_budget = met[last_admitted].second + (met[last_admitted + 1].second - met[last_admitted].second) / 2;
    const tile_key refused = met[last_admitted + 1].first;
    const std::string expected = "Out of tile memory: tile " + std::to_string(refused.library) + "/" +
                                 std::to_string(refused.id) + " of ." PATH_SEP "gfx" PATH_SEP "gfx00" + std::to_string(refused.library) +
                                 ".tkx";

    tile_set serial_tiles(bounded);
    EXPECT_EQ(serial_first_failure(map, serial_tiles, geo::all_layers).what, expected);
    EXPECT_EQ(serial_tiles.memory_used(), met[last_admitted].second);
    auto pool = util::thread_pool::start(threads);
    ASSERT_TRUE(pool) << pool.err().text();
    for (int run = 0; run < 10; ++run) {
        tile_set tiles(bounded);
        EXPECT_EQ(prepared_failure(map, tiles, geo::all_layers, **pool).what, expected) << "run " << run;
        EXPECT_EQ(tiles.memory_used(), met[last_admitted].second) << "run " << run;
        // The tiles before the refused one are the ones held: asking for them costs nothing.
        for (size_t i = 0; i <= last_admitted; ++i)
            EXPECT_TRUE(tiles.get(met[i].first.library, met[i].first.id).ok());
        EXPECT_EQ(tiles.memory_used(), met[last_admitted].second) << "run " << run;
    }
}

// get_all's answer is get's, tile for tile, whatever the set held already and however
// often a tile is asked for; a poll saying no cancels.
TEST(tile_get_all, gives_what_get_gives)
{
    start_allegro_headless(32);
    scratch_folder folder;
    link_library(4, 64, 48, true);
    tile_set tiles(tile_set_options{});
    const tile* held = *tiles.get(4, 5);
    std::vector<tile_key> wanted;
    for (int id : {3, 5, 0, 3, 12, 1, 24, 12})
        wanted.push_back({4, id});
    auto pool = util::thread_pool::start(threads);
    ASSERT_TRUE(pool);
    auto got = tiles.get_all(wanted, **pool);
    ASSERT_TRUE(got) << got.err().text();
    ASSERT_EQ(got->size(), wanted.size());
    EXPECT_EQ((*got)[1], held);
    EXPECT_EQ((*got)[0], (*got)[3]);
    EXPECT_EQ((*got)[4], (*got)[7]);
    for (size_t i = 0; i < wanted.size(); ++i)
        EXPECT_EQ((*got)[i], *tiles.get(4, wanted[i].id)) << i;
    EXPECT_EQ((*got)[4]->height(), 48 + 8 * 12);

    tile_set other(tile_set_options{});
    auto cancelled = other.get_all(wanted, **pool, [] { return false; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.err().kind, util::error_kind::cancelled);
}

bool same_pixels(const gfx::image& a, const gfx::image& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.view().depth() != b.view().depth())
        return false;
    const size_t row = static_cast<size_t>(a.width()) * static_cast<size_t>(gfx::bytes_per_pixel(a.view().depth()));
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.view().row(y), b.view().row(y), row) != 0)
            return false;
    return true;
}

// Several renders preparing one cold set at once, on one pool, while other threads ask
// for the same tiles one by one: one tile per id for all, and each picture the one drawn
// from tiles loaded serially. The ThreadSanitizer build runs this.
TEST(tile_preload_threads, concurrent_preparing_shares_the_tiles_and_draws_the_same_picture)
{
    start_allegro_headless(32);
    scratch_folder folder;
    link_library(3, 64, 32);
    link_library(4, 64, 48, true);
    link_library(5, 64, 32);
    link_library(7, 64, 95);
    const map_data map = busy_map(2, {});

    tile_set serial_tiles(tile_set_options{});
    ASSERT_EQ(serial_first_failure(map, serial_tiles, geo::all_layers).what, "");
    // No worker: the tiles loaded and drawn on this thread alone.
    util::thread_pool serial(0);
    auto expected = render_whole_map(map, serial_tiles, render_options{}, serial);
    ASSERT_TRUE(expected) << expected.err().text();
    for (int id = 1; id <= good_tiles; ++id)
        ASSERT_TRUE(serial_tiles.get(4, id));

    tile_set tiles(tile_set_options{});
    auto pool = util::thread_pool::start(threads);
    ASSERT_TRUE(pool);
    constexpr int renders = 4, askers = 2;
    std::vector<std::optional<gfx::image>> pictures(renders);
    std::vector<std::vector<const tile*>> asked(askers);
    std::vector<std::thread> running;
    for (int r = 0; r < renders; ++r)
        running.emplace_back([&, r] {
            if (auto picture = render_whole_map(map, tiles, render_options{}, **pool))
                pictures[static_cast<size_t>(r)] = std::move(*picture);
        });
    for (int a = 0; a < askers; ++a)
        running.emplace_back([&, a] {
            for (int id = good_tiles; id >= 1; --id)
                if (auto t = tiles.get(4, a == 0 ? id : good_tiles + 1 - id))
                    asked[static_cast<size_t>(a)].push_back(*t);
        });
    for (std::thread& t : running)
        t.join();

    for (int r = 0; r < renders; ++r) {
        ASSERT_TRUE(pictures[static_cast<size_t>(r)].has_value()) << r;
        EXPECT_TRUE(same_pixels(*pictures[static_cast<size_t>(r)], *expected)) << r;
    }
    ASSERT_EQ(asked[0].size(), static_cast<size_t>(good_tiles));
    ASSERT_EQ(asked[1].size(), static_cast<size_t>(good_tiles));
    for (int id = 1; id <= good_tiles; ++id) {
        const tile* t = *tiles.get(4, id);
        EXPECT_EQ(asked[0][static_cast<size_t>(good_tiles - id)], t) << id;
        EXPECT_EQ(asked[1][static_cast<size_t>(id - 1)], t) << id;
    }
    EXPECT_EQ(tiles.memory_used(), serial_tiles.memory_used());
}

} // namespace
