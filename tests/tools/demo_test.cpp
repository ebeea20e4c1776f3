// The bundled demo world: its map names only tiles its libraries hold, every layer is
// used, the pictures have the shapes their layers need, and make-demo is repeatable.
#include <allegro.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/common/settings.h"
#include "gfx/dib.h"
#include "gfx/pe.h"
#include "map/map_file.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string demo_dir = TARNMAP_DEMO_DIR;

// The graphics library each layer draws from (layer 7 is never drawn).
constexpr int layer_library[7] = {3, 4, 5, 6, 6, 7, 3};

using map_ptr = std::unique_ptr<map_data>;

map_ptr demo_map()
{
    std::vector<uint8_t> bytes = file_bytes(demo_dir + "/demo.tkz");
    util::result<map_data> m = parse_map(bytes.data(), bytes.size());
    EXPECT_TRUE(m) << "demo.tkz does not parse: " << (m ? "" : m.err().why);
    return m ? std::make_unique<map_data>(std::move(*m)) : nullptr;
}

std::shared_ptr<pe_module> library(int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "/gfx/gfx%03d.tkx", n);
    auto m = pe_load(demo_dir + name);
    EXPECT_TRUE(m) << name << ": " << (m ? "" : m.err().why);
    return m ? *m : nullptr;
}

struct bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

bool transparent(BITMAP* b, int x, int y)
{
    int c = getpixel(b, x, y);
    return c == 0 || c == makecol24(255, 0, 255);
}

TEST(demo_map, ParsesWithTheWorldsSize)
{
    map_ptr m = demo_map();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->max_x, 63);
    EXPECT_EQ(m->max_y, 47);
    EXPECT_NE(m->fill_tile, 0);
}

// No byte missing and none left over: the file is exactly as long as its counts say.
TEST(demo_map, FileLengthMatchesItsCounts)
{
    map_ptr m = demo_map();
    ASSERT_NE(m, nullptr);
    size_t want = 59 + 8 * m->mixed_records.size() + 5 * m->five_byte_records.size() +
                  12 * m->twelve_byte_records.size();
    for (const pair_row& r : m->pair_rows)
        want += 2 + 2 * r.entries.size();
    for (const wide_row& r : m->wide_rows)
        want += 2 + 8 * r.entries.size();
    for (const auto& layer : m->gfx_layers)
        for (const gfx_row& r : layer)
            want += 2 + 3 * r.tiles.size();
    EXPECT_EQ(file_bytes(demo_dir + "/demo.tkz").size(), want);
}

TEST(demo_map, EveryLayerHoldsTiles)
{
    map_ptr m = demo_map();
    ASSERT_NE(m, nullptr);
    for (int l = 0; l < 8; ++l) {
        size_t named = 0;
        for (const gfx_row& r : m->gfx_layers[l])
            for (const gfx_tile& t : r.tiles)
                named += t.id != 0;
        EXPECT_GT(named, 0u) << "layer " << l;
    }
}

// Every entry has a cell, and no layer names a cell twice (the later would hide the earlier).
TEST(demo_map, EntriesLieOnTheMapOncePerLayer)
{
    map_ptr m = demo_map();
    ASSERT_NE(m, nullptr);
    for (int l = 0; l < 8; ++l) {
        std::set<std::pair<int, int>> seen;
        for (const gfx_row& r : m->gfx_layers[l])
            for (const gfx_tile& t : r.tiles) {
                EXPECT_LE(t.x, m->max_x) << "layer " << l;
                EXPECT_LE(r.y, m->max_y) << "layer " << l;
                EXPECT_TRUE(seen.insert({t.x, r.y}).second) << "layer " << l << " names " << int(t.x) << ","
                                                             << int(r.y) << " twice";
            }
    }
}

// Cells without a ground entry show the fill tile; the edges of the map have such cells.
TEST(demo_map, FillTileShowsAtTheEdges)
{
    map_ptr m = demo_map();
    ASSERT_NE(m, nullptr);
    std::set<std::pair<int, int>> ground;
    for (const gfx_row& r : m->gfx_layers[0])
        for (const gfx_tile& t : r.tiles)
            if (t.id != 0)
                ground.insert({t.x, r.y});
    int bare_edge_cells = 0;
    for (int x = 0; x <= m->max_x; ++x)
        for (int y = 0; y <= m->max_y; ++y)
            if ((x == 0 || y == 0 || x == m->max_x || y == m->max_y) && !ground.count({x, y}))
                ++bare_edge_cells;
    EXPECT_GT(bare_edge_cells, 0);
}

TEST(demo_libraries, EveryTileTheMapNamesIsThere)
{
    map_ptr m = demo_map();
    ASSERT_NE(m, nullptr);
    std::shared_ptr<pe_module> libs[8];
    for (int n = 3; n <= 7; ++n) {
        libs[n] = library(n);
        ASSERT_NE(libs[n], nullptr);
    }
    EXPECT_NE(pe_find_bitmap(*libs[3], m->fill_tile + 100u), nullptr) << "fill tile " << m->fill_tile;
    for (int l = 0; l < 7; ++l)
        for (const gfx_row& r : m->gfx_layers[l])
            for (const gfx_tile& t : r.tiles) {
                if (t.id == 0)
                    continue;
                EXPECT_NE(pe_find_bitmap(*libs[layer_library[l]], t.id + 100u), nullptr)
                    << "layer " << l << " cell " << int(t.x) << "," << int(r.y) << " tile " << t.id;
            }
}

// Tile 0 is the blank tile in every library; a resource for it would never be seen.
TEST(demo_libraries, NoResourceForTileZero)
{
    for (int n = 3; n <= 7; ++n) {
        std::shared_ptr<pe_module> lib = library(n);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(pe_find_bitmap(*lib, 100), nullptr) << "library " << n;
        EXPECT_FALSE(lib->bitmaps.empty()) << "library " << n;
    }
}

// The tile sheet asks for ids 0 .. tiles003 - 1 of library 3: all there, and none left out.
TEST(demo_libraries, TileSheetCountFitsLibrary3)
{
    start_allegro_headless(24);
    auto loaded = load_settings_file((demo_dir + "/tarnmap.ini").c_str());
    ASSERT_TRUE(loaded) << loaded.err().text();
    const int count = loaded->tiles003;
    std::shared_ptr<pe_module> lib = library(3);
    ASSERT_NE(lib, nullptr);
    ASSERT_GT(count, 1);
    EXPECT_NE(count, settings_t{}.tiles003) << "tarnmap.ini does not set tiles003";
    for (int id = 1; id < count; ++id)
        EXPECT_NE(pe_find_bitmap(*lib, id + 100u), nullptr) << "tile " << id;
    EXPECT_EQ(pe_find_bitmap(*lib, count + 100u), nullptr) << "library 3 holds more tiles than the sheet shows";
}

// What each layer's pictures must look like to be drawn right: ground and details fit
// the 64 x 32 cell, tall pictures are 64 wide, walls half a cell; every picture has a
// transparent background and something to show.
TEST(demo_libraries, PicturesHaveTheShapesOfTheirLayers)
{
    start_allegro_headless(24);
    for (int n = 3; n <= 7; ++n) {
        std::shared_ptr<pe_module> lib = library(n);
        ASSERT_NE(lib, nullptr);
        for (const auto& [id, data] : lib->bitmaps) {
            util::result<gfx::image> decoded = decode_dib(data.data(), data.size());
            ASSERT_TRUE(decoded) << "library " << n << " resource " << id << ": " << decoded.err().why;
            bitmap_ptr b(to_bitmap(*decoded));
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(bitmap_color_depth(b.get()), 24);
            SCOPED_TRACE("library " + std::to_string(n) + " resource " + std::to_string(id));
            switch (n) {
            case 3:
                EXPECT_EQ(b->w, 64);
                EXPECT_TRUE(b->h == 32 || b->h == 64) << b->h;
                break;
            case 5:
                EXPECT_EQ(b->w, 64);
                EXPECT_EQ(b->h, 32);
                break;
            case 6:
                EXPECT_EQ(b->w, 32);
                EXPECT_GT(b->h, 32);
                break;
            default:
                EXPECT_EQ(b->w, 64);
                EXPECT_LE(b->h, 128);
                break;
            }
            EXPECT_TRUE(transparent(b.get(), 0, 0));
            EXPECT_TRUE(transparent(b.get(), b->w - 1, 0));
            bool visible = false;
            for (int y = 0; y < b->h && !visible; ++y)
                for (int x = 0; x < b->w && !visible; ++x)
                    visible = !transparent(b.get(), x, y);
            EXPECT_TRUE(visible);
        }
    }
}

// A flat ground tile covers the plane with its neighbours, 32 and 16 pixels away, with no
// gap that would show black and no pixel drawn twice.
TEST(demo_libraries, FlatGroundTilesCoverThePlane)
{
    start_allegro_headless(24);
    std::shared_ptr<pe_module> lib = library(3);
    ASSERT_NE(lib, nullptr);
    int flat = 0;
    for (const auto& [id, data] : lib->bitmaps) {
        util::result<gfx::image> decoded = decode_dib(data.data(), data.size());
        bitmap_ptr b(decoded ? to_bitmap(*decoded) : nullptr);
        ASSERT_NE(b, nullptr);
        if (b->w != 64 || b->h != 32)
            continue;
        ++flat;
        auto opaque = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < 64 && y < 32 && !transparent(b.get(), x, y);
        };
        int faults = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                int cover = opaque(x, y) + opaque(x - 32, y - 16) + opaque(x + 32, y - 16) + opaque(x - 32, y + 16) +
                            opaque(x + 32, y + 16);
                faults += cover != 1;
            }
        EXPECT_EQ(faults, 0) << "resource " << id;
    }
    EXPECT_GT(flat, 10);
}

int run(const std::string& command)
{
    return std::system((command + " > /dev/null 2>&1").c_str());
}

std::map<std::string, std::vector<uint8_t>> files_under(const fs::path& root)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = file_bytes(e.path());
    return files;
}

// Two runs write the same bytes, and the same as the build's: the demo is reproducible.
TEST(demo_tool, WritesTheSameBytesEveryRun)
{
    temp_dir one, two;
    ASSERT_EQ(run(std::string(TARNMAP_MAKE_DEMO) + " " + one.file("out") + " " + one.file("work")), 0);
    ASSERT_EQ(run(std::string(TARNMAP_MAKE_DEMO) + " " + two.file("out") + " " + two.file("work")), 0);
    auto a = files_under(one.path()), b = files_under(two.path());
    EXPECT_GT(a.size(), 50u);
    EXPECT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
        ASSERT_TRUE(b.count(name)) << name;
        EXPECT_TRUE(bytes == b[name]) << name << " differs between runs";
    }
    EXPECT_TRUE(a["out/demo.tkz"] == file_bytes(demo_dir + "/demo.tkz"));
    EXPECT_TRUE(a["out/tarnmap.ini"] == file_bytes(demo_dir + "/tarnmap.ini"));
}

// The libraries are our PE writer's PE32 images; binutils, linking the same BMP files
// from the lists make-demo leaves, makes the same resources of them, byte for byte.
TEST(demo_tool, LibrariesHoldWhatTheMingwLinkerMakesOfTheSamePictures)
{
    temp_dir dir;
    ASSERT_EQ(run(std::string(TARNMAP_MAKE_DEMO) + " " + dir.file("out") + " " + dir.file("work")), 0);
    for (int n = 3; n <= 7; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "gfx%03d", n);
        const std::string ours = dir.file("out/gfx/") + name + ".tkx", linked = dir.file(name) + ".tkx";
        EXPECT_TRUE(file_bytes(ours) == file_bytes(demo_dir + "/gfx/" + name + ".tkx")) << name;
        std::vector<uint8_t> bytes = file_bytes(ours);
        ASSERT_GT(bytes.size(), 0x100u);
        const size_t pe = bytes[0x3C] | bytes[0x3D] << 8;
        EXPECT_EQ(bytes[pe + 4] | bytes[pe + 5] << 8, 0x14C) << name << " is no i386 image";
        ASSERT_EQ(run(shell_quoted(TARNMAP_LINK_TKX) + " " + shell_quoted(linked) + " @" +
                      shell_quoted(dir.file("work/") + name + ".list")),
                  0);
        auto a = pe_load(ours), b = pe_load(linked);
        ASSERT_TRUE(a && b) << name;
        // The tools of others read it as we do, and complain of nothing.
        EXPECT_EQ(run_command("wrestool -l " + shell_quoted(ours)), wrestool_listing(**a)) << name;
        EXPECT_EQ(run_command("x86_64-w64-mingw32-objdump -p " + shell_quoted(ours) + " 2>&1 > /dev/null"), "") << name;
        ASSERT_EQ((*a)->resources.size(), (*b)->resources.size()) << name;
        EXPECT_GT((*a)->resources.size(), 5u);
        for (size_t i = 0; i < (*a)->resources.size(); ++i) {
            const pe_resource_info &x = (*a)->resources[i], &y = (*b)->resources[i];
            EXPECT_EQ(x.name.id, y.name.id);
            EXPECT_EQ(x.language.id, y.language.id);
            EXPECT_TRUE(std::ranges::equal(x.data, y.data)) << name << " resource " << x.name.id;
        }
    }
}

TEST(demo_tool, RefusesWrongArguments)
{
    EXPECT_NE(run(std::string(TARNMAP_MAKE_DEMO)), 0);
}

// make-icon's failures end in main with its message and status 1; a folder it cannot make
// once ended it with an uncaught exception instead.
TEST(icon_tool, FailuresAreAMessageAndStatusOne)
{
    temp_dir dir;
    write_file(dir.file("plain"), {1});
    const std::string icon = TARNMAP_MAKE_ICON;
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"", "make-icon: usage: make-icon DEMO_DIR OUT_DIR SIZE...\n"},
        {demo_dir + " " + dir.file("out") + " 0", "make-icon: bad size 0\n"},
        {demo_dir + " " + dir.file("out") + " 16 769", "make-icon: bad size 769\n"},
        {dir.file("none") + " " + dir.file("out") + " 16",
         "make-icon: Failed to load map: " + dir.file("none") + "/demo.tkz\nNo such file or directory\n"},
        {demo_dir + " " + dir.file("plain") + " 16",
         "make-icon: cannot make " + dir.file("plain") + "/16x16/apps\nNot a directory\n"},
    };
    for (const auto& c : cases) {
        int status = 0;
        EXPECT_EQ(run_command(icon + " " + c.arguments + " 2>&1", &status), c.message) << c.arguments;
        EXPECT_EQ(status, 1) << c.arguments;
    }
    // The sizes before the bad one are written, and the same bytes as the build's icons.
    EXPECT_EQ(file_text(dir.file("out/16x16/apps/tarnmap.png")), file_text(TARNMAP_ICON_DIR "/16x16/apps/tarnmap.png"));
}

} // namespace
