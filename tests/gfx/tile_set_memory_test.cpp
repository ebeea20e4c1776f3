// What the tile set holds in memory: one picture for ids whose resources share their
// bytes, and a budget past which it refuses tiles instead of growing without end.
#include "gfx/tile_set.h"

#include <allegro.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "gfx/pe.h"
#include "tests/support/test_support.h"
#include "tests/render/render_fixture.h"
#include "tests/support/test_support.h"

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Points the data entry of every bitmap resource at the bytes of the first one, as a
// hostile library can: many ids, one picture. Each entry is found by its (address, size)
// pair, which the linker writes once per entry.
void share_first_resource(const std::string& path)
{
    std::vector<uint8_t> bytes = file_bytes(path);
    auto parsed = pe_parse(bytes);
    ASSERT_TRUE(parsed) << parsed.err().why;
    const pe_module& module = **parsed;
    const pe_resource_info* first = nullptr;
    for (const pe_resource_info& r : module.resources) {
        if (r.type.id != pe_rt_bitmap)
            continue;
        if (!first) {
            first = &r;
            continue;
        }
        uint8_t pattern[8];
        for (int i = 0; i < 4; ++i) {
            pattern[i] = static_cast<uint8_t>(r.data_rva >> (8 * i));
            pattern[4 + i] = static_cast<uint8_t>(r.size >> (8 * i));
        }
        auto at = std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern));
        ASSERT_NE(at, bytes.end());
        const size_t offset = static_cast<size_t>(at - bytes.begin());
        put32(bytes, offset, first->data_rva);
        put32(bytes, offset + 4, first->size);
    }
    write_file(path, bytes);
}

TEST(tile_set_memory, ids_sharing_one_resource_share_one_picture)
{
    start_allegro_headless(32);
    scratch_folder folder;
    std::vector<tkx_resource> resources;
    for (int id = 1; id <= 20; ++id)
        resources.push_back({100 + id, solid_picture(64, 200, 0x203040 + id)});
    link_and_free("gfx/gfx005.tkx", resources);
    share_first_resource("gfx/gfx005.tkx");

    tile_set tiles(tile_set_options{});
    auto first = tiles.get(5, 1);
    ASSERT_TRUE(first.ok()) << first.err().text();
    const uint64_t one = tiles.memory_used();
    for (int id = 2; id <= 20; ++id) {
        auto t = tiles.get(5, id);
        ASSERT_TRUE(t.ok()) << t.err().text();
        EXPECT_EQ(*t, *first) << id;
    }
    EXPECT_EQ(tiles.memory_used(), one);
    // The picture is the shared one: the first resource's colour.
    const int first_colour = 0x203041;
    EXPECT_EQ((*first)->sprite.pixel(10, 10),
              static_cast<uint32_t>(makecol32(getr24(first_colour), getg24(first_colour), getb24(first_colour))));
}

TEST(tile_set_memory, budget_refuses_the_tile_that_would_pass_it)
{
    start_allegro_headless(32);
    scratch_folder folder;
    // 64 x 256 at 32 bits: 64 KiB a picture, and about as much again for its run-length copy.
    std::vector<tkx_resource> resources;
    for (int id = 1; id <= 40; ++id)
        resources.push_back({100 + id, solid_picture(64, 256, 0x102030 * id)});
    link_and_free("gfx/gfx004.tkx", resources);

    tile_set_options o;
    o.memory_budget = uint64_t{1} << 20;
    tile_set tiles(o);
    int loaded = 0;
    util::error refused;
    for (int id = 1; id <= 40; ++id) {
        auto t = tiles.get(4, id);
        if (!t) {
            refused = t.err();
            break;
        }
        ++loaded;
    }
    EXPECT_GT(loaded, 3);
    EXPECT_LT(loaded, 16);
    EXPECT_EQ(refused.what, "Out of tile memory: tile 4/" + std::to_string(loaded + 1) + " of ." PATH_SEP "gfx" PATH_SEP "gfx004.tkx");
    EXPECT_EQ(refused.why, "its 64x256 picture would take the tiles past 1 MiB (the tile_memory_mb setting)");
    EXPECT_LE(tiles.memory_used(), o.memory_budget);
    // Tiles already held stay good; the refused one is refused again, not half-made.
    EXPECT_TRUE(tiles.get(4, 1).ok());
    EXPECT_FALSE(tiles.get(4, loaded + 1).ok());
}

} // namespace
