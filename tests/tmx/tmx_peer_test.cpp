// tmxrasterizer, Tiled's own renderer, drawing our exported maps: every pixel of its
// picture equals the same pixel of tarnmap-render's picture of the original map.
//
// The two canvases: ours has a 128-pixel margin around the map's diamond, so cell
// (0, 0)'s box starts at (128 + 32 * max_y, 128). tmxrasterizer sizes its canvas to the
// diamond alone, (W + H) * 32 by (W + H) * 16 for a W x H map, with cell (0, 0)'s box at
// (32 * max_y, 0), then widens it by the layer offsets: a layer moved left or up by d
// puts d more pixels on that side, one moved right or down grows the far side. So its
// pixel (u, v) is ours at (u + 128 + min_offset_x, v + 128 + min_offset_y), the minimums
// taken over the visible layers and 0. What our margin holds above that canvas (the tops
// of tall tiles in the first rows) Tiled cuts off, so only its canvas is compared.
#include <gtest/gtest.h>

#include <allegro.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "map/map_file.h"
#include "map/map_writer.h"
#include "codec/png_file.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string convert_tool = TARNMAP_CONVERT;
const std::string render_tool = TARNMAP_RENDER;
const std::string demo_dir = TARNMAP_DEMO_DIR;

constexpr int layer_library[7] = {3, 4, 5, 6, 6, 7, 3};

// Tile sizes of the dense fixture, by library: flat, tall, narrow and (for the layers
// that allow it) wider than a cell, so tall tiles of every layer reach over their
// neighbours and each other.
struct tile_size {
    int id, w, h;
};
const std::vector<tile_size> fixture_tiles[8] = {
    {}, {}, {},
    {{1, 64, 32}, {2, 64, 48}, {3, 64, 64}, {4, 40, 32}, {5, 64, 40}, {6, 100, 40}},
    {{1, 64, 64}, {2, 64, 96}, {3, 48, 70}, {4, 64, 32}},
    {{1, 64, 32}, {2, 64, 80}, {3, 50, 50}},
    {{1, 64, 64}, {2, 96, 48}, {3, 64, 40}},
    {{1, 64, 95}, {2, 80, 120}, {3, 32, 50}},
};

// Colours that vary across the tile, black (keyed transparent) in a corner and in a
// scatter of single pixels, so the drawn shapes are not rectangles.
BITMAP* fixture_picture(int library, int id, int w, int h)
{
    BITMAP* b = create_bitmap_ex(24, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool hole = x + y < 10 || (x + 2 * y + id * 5) % 9 == 0;
            int c = hole ? 0
                         : makecol24(40 + (library * 37 + id * 53) % 200, 20 + (x * 3 + library * 11) % 220,
                                     20 + (y * 5 + id * 17) % 220);
            putpixel(b, x, y, c);
        }
    return b;
}

void link_fixture_libraries(const std::string& folder)
{
    start_allegro_headless(32);
    fs::create_directories(folder + "/gfx");
    for (int library = 3; library <= 7; ++library) {
        std::vector<tkx_resource> resources;
        for (const tile_size& t : fixture_tiles[library])
            resources.push_back({t.id + 100, fixture_picture(library, t.id, t.w, t.h)});
        char name[32];
        std::snprintf(name, sizeof name, "/gfx/gfx%03d.tkx", library);
        link_tkx(folder + name, resources);
        for (tkx_resource& r : resources)
            destroy_bitmap(r.picture);
    }
}

// Most cells of every layer hold a tile; layer 7 names tiles no library holds, as it is
// never drawn.
map_data dense_map(int fill_tile, unsigned seed)
{
    std::mt19937 random(seed);
    map_data m;
    m.max_x = 11;
    m.max_y = 8;
    m.fill_tile = static_cast<uint16_t>(fill_tile);
    for (int l = 0; l < 7; ++l) {
        const std::vector<tile_size>& ids = fixture_tiles[layer_library[l]];
        for (int y = 0; y <= m.max_y; ++y) {
            gfx_row row{static_cast<uint8_t>(y), {}};
            for (int x = 0; x <= m.max_x; ++x)
                if (random() % 100 < 60)
                    row.tiles.push_back({static_cast<uint8_t>(x), static_cast<uint16_t>(ids[random() % ids.size()].id)});
            m.gfx_layers[l].push_back(row);
        }
    }
    m.gfx_layers[7] = {{0, {{0, 500}, {3, 501}}}};
    return m;
}

// Our picture as Allegro's BMP reader sees it.
rgb_picture read_bmp_file(const std::string& path)
{
    start_allegro_headless(32);
    PALETTE pal;
    BITMAP* b = load_bmp(path.c_str(), pal);
    if (!b)
        throw std::runtime_error("cannot read " + path);
    rgb_picture p{b->w, b->h, {}};
    p.rgb.reserve(static_cast<size_t>(b->w) * b->h * 3);
    const int depth = bitmap_color_depth(b);
    for (int y = 0; y < b->h; ++y)
        for (int x = 0; x < b->w; ++x) {
            int c = getpixel(b, x, y);
            p.rgb.push_back(static_cast<uint8_t>(getr_depth(depth, c)));
            p.rgb.push_back(static_cast<uint8_t>(getg_depth(depth, c)));
            p.rgb.push_back(static_cast<uint8_t>(getb_depth(depth, c)));
        }
    destroy_bitmap(b);
    return p;
}

struct layer_span {
    int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    int width = 0, height = 0;  // the map's, in cells
    int objects = 0;
};

// The visible layers' offsets and the number of tile objects of an exported map.
layer_span read_spans(const std::string& tmx)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(tmx.c_str()));
    pugi::xml_node map = doc.child("map");
    layer_span s;
    s.width = map.attribute("width").as_int();
    s.height = map.attribute("height").as_int();
    for (pugi::xml_node layer : map.children()) {
        std::string kind = layer.name();
        if (kind != "layer" && kind != "objectgroup")
            continue;
        if (!layer.attribute("visible").as_bool(true))
            continue;
        s.min_x = std::min(s.min_x, layer.attribute("offsetx").as_int());
        s.max_x = std::max(s.max_x, layer.attribute("offsetx").as_int());
        s.min_y = std::min(s.min_y, layer.attribute("offsety").as_int());
        s.max_y = std::max(s.max_y, layer.attribute("offsety").as_int());
        for (pugi::xml_node o : layer.children("object"))
            s.objects += o.attribute("gid") ? 1 : 0;
    }
    return s;
}

std::string run_in(const std::string& folder, const std::string& command)
{
    int status = 0;
    std::string output = run_command("cd " + shell_quoted(folder) + " && " + command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

struct comparison {
    long compared = 0, drawn = 0, different = 0;
    std::string first_difference;
};

// Exports the map in folder (which holds gfx/), draws it both ways and compares.
comparison compare_with_tiled(const std::string& folder, const std::string& map_file, const temp_dir& out,
                              layer_span* spans)
{
    const std::string tmx = out.file("world.tmx"), ours = out.file("ours.bmp"), tiled = out.file("tiled.png");
    run_in(folder, shell_quoted(convert_tool) + " " + shell_quoted(map_file) + " " + shell_quoted(tmx));
    run_in(folder, shell_quoted(render_tool) + " " + shell_quoted(map_file) + " " + shell_quoted(ours));
    run_in(folder, "QT_QPA_PLATFORM=offscreen tmxrasterizer " + shell_quoted(tmx) + " " + shell_quoted(tiled));

    *spans = read_spans(tmx);
    const layer_span& s = *spans;
    rgb_picture mine = read_bmp_file(ours);
    util::result<packed_picture> theirs = read_png_file(tiled);
    EXPECT_TRUE(theirs) << (theirs ? "" : theirs.err().text());
    comparison c;
    if (!theirs)
        return c;
    EXPECT_EQ(theirs->width, (s.width + s.height) * 32 + s.max_x - s.min_x);
    EXPECT_EQ(theirs->height, (s.width + s.height) * 16 + s.max_y - s.min_y);
    const int dx = 128 + s.min_x, dy = 128 + s.min_y;
    for (int v = 0; v < theirs->height; ++v)
        for (int u = 0; u < theirs->width; ++u) {
            int x = u + dx, y = v + dy;
            if (x < 0 || y < 0 || x >= mine.w || y >= mine.h)
                continue;
            const uint8_t* t = theirs->row(v) + static_cast<size_t>(u) * theirs->channels;
            const uint8_t* o = &mine.rgb[(static_cast<size_t>(y) * mine.w + x) * 3];
            uint8_t alpha = theirs->channels == 4 ? t[3] : 255;
            uint8_t want[3] = {0, 0, 0};
            if (alpha == 255)
                std::copy(t, t + 3, want);
            ++c.compared;
            c.drawn += alpha == 255;
            if ((alpha != 0 && alpha != 255) || !std::equal(want, want + 3, o)) {
                if (c.different++ == 0)
                    c.first_difference = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") of ours";
            }
        }
    return c;
}

TEST(tmx_peer, TiledDrawsTheExportedDemoAsWeDo)
{
    temp_dir out;
    layer_span spans;
    comparison c = compare_with_tiled(demo_dir, demo_dir + "/demo.tkz", out, &spans);
    EXPECT_EQ(c.different, 0) << c.first_difference;
    // The whole of Tiled's canvas lies on ours, and most of it is drawn.
    EXPECT_EQ(c.compared, static_cast<long>((spans.width + spans.height) * 32 + spans.max_x - spans.min_x) *
                              ((spans.width + spans.height) * 16 + spans.max_y - spans.min_y));
    EXPECT_GT(c.drawn, c.compared / 3);
}

TEST(tmx_peer, TiledDrawsADenseMapOfOverlappingTallTilesAsWeDo)
{
    temp_dir folder;
    link_fixture_libraries(folder.path());
    // A fill taller than a cell and one narrower than a cell, both moved into place, and
    // one wider than a cell, whose neighbours overlap in the viewer's order of filling.
    for (int fill : {2, 4, 6}) {
        SCOPED_TRACE("fill tile " + std::to_string(fill));
        util::result<std::vector<uint8_t>> bytes = write_map(dense_map(fill, 7u + static_cast<unsigned>(fill)));
        ASSERT_TRUE(bytes);
        write_file(folder.file("dense.tkz"), *bytes);
        temp_dir out;
        layer_span spans;
        comparison c = compare_with_tiled(folder.path(), "dense.tkz", out, &spans);
        EXPECT_EQ(c.different, 0) << c.first_difference;
        EXPECT_GT(c.drawn, c.compared / 2);
        // The overlaps are there: some tiles had to leave their tile layers to keep the order.
        EXPECT_GT(spans.objects, 20);
        // And the map comes back whole, the wide fill from its objects too.
        run_in(out.path(), shell_quoted(convert_tool) + " world.tmx back.tkz");
        EXPECT_EQ(file_bytes(out.file("back.tkz")), *bytes);
    }
}

} // namespace

namespace {

// The viewer fills row by row; where a fill wider than a cell overlaps its neighbour, the
// one of the next row lands on top, which Tiled's tile layers would draw the other way.
TEST(tmx_peer, TiledDrawsAFillWiderThanACellInTheViewersOrder)
{
    temp_dir folder;
    link_fixture_libraries(folder.path());
    map_data m;
    m.max_x = 5;
    m.max_y = 4;
    m.fill_tile = 6;  // 100 x 40
    write_file(folder.file("wide.tkz"), *write_map(m));
    temp_dir out;
    layer_span spans;
    comparison c = compare_with_tiled(folder.path(), "wide.tkz", out, &spans);
    EXPECT_EQ(c.different, 0) << c.first_difference;
    EXPECT_GT(c.drawn, c.compared / 3);
    EXPECT_EQ(spans.objects, 30);
}

std::set<int> tileset_ids(const std::string& tsx, std::map<int, std::string>* sources = nullptr)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(tsx.c_str())) << tsx;
    std::set<int> ids;
    for (pugi::xml_node tile : doc.child("tileset").children("tile")) {
        ids.insert(tile.attribute("id").as_int());
        if (sources)
            (*sources)[tile.attribute("id").as_int()] = tile.child("image").attribute("source").value();
    }
    return ids;
}

TEST(tmx_peer, TilesetsHoldEveryTileAsAPngTransparentWhereTheViewerLeavesPixelsOut)
{
    temp_dir folder;
    link_fixture_libraries(folder.path());
    map_data one_cell;
    one_cell.fill_tile = 1;
    write_file(folder.file("one.tkz"), *write_map(one_cell));
    temp_dir out;
    run_in(folder.path(), shell_quoted(convert_tool) + " one.tkz " + shell_quoted(out.file("used.tmx")));
    // Without --all-tiles only what the map uses goes out.
    EXPECT_EQ(tileset_ids(out.file("used-tiles/gfx003.tsx")), (std::set<int>{1}));
    EXPECT_EQ(tileset_ids(out.file("used-tiles/gfx004.tsx")), (std::set<int>{}));

    run_in(folder.path(), shell_quoted(convert_tool) + " --all-tiles one.tkz " + shell_quoted(out.file("all.tmx")));
    for (int library = 3; library <= 7; ++library) {
        SCOPED_TRACE("library " + std::to_string(library));
        char name[32];
        std::snprintf(name, sizeof name, "all-tiles/gfx%03d.tsx", library);
        std::map<int, std::string> sources;
        std::set<int> expected{0};
        for (const tile_size& t : fixture_tiles[library])
            expected.insert(t.id);
        ASSERT_EQ(tileset_ids(out.file(name), &sources), expected);
        for (const tile_size& t : fixture_tiles[library]) {
            util::result<packed_picture> png = read_png_file(out.file("all-tiles/" + sources[t.id]));
            ASSERT_TRUE(png) << png.err().text();
            // Narrow tiles are padded on the left to a cell's width, transparent.
            const int pad = std::max(0, 64 - t.w);
            ASSERT_EQ(png->width, t.w + pad);
            ASSERT_EQ(png->height, t.h);
            ASSERT_EQ(png->channels, 4);
            BITMAP* picture = fixture_picture(library, t.id, t.w, t.h);
            long wrong = 0;
            for (int y = 0; y < t.h; ++y)
                for (int x = 0; x < png->width; ++x) {
                    const uint8_t* p = png->row(y) + x * 4;
                    int c = x < pad ? 0 : getpixel(picture, x - pad, y);
                    bool keyed = c == 0;
                    uint8_t want[4] = {static_cast<uint8_t>(getr24(c)), static_cast<uint8_t>(getg24(c)),
                                       static_cast<uint8_t>(getb24(c)), 255};
                    wrong += keyed ? p[3] != 0 : !std::equal(want, want + 4, p);
                }
            destroy_bitmap(picture);
            EXPECT_EQ(wrong, 0) << "tile " << t.id;
        }
    }
}

// The fixture libraries and broken.tkz beside them, a map whose layer 1 names a tile
// library 4 does not hold: its export fails after some tiles are written.
void write_broken_map(const temp_dir& folder)
{
    link_fixture_libraries(folder.path());
    map_data m;
    m.fill_tile = 1;
    m.gfx_layers[1] = {{0, {{0, 9}}}};  // library 4 has no tile 9
    write_file(folder.file("broken.tkz"), *write_map(m));
}

TEST(tmx_peer, AMissingTileLeavesNoMapFile)
{
    temp_dir folder;
    write_broken_map(folder);
    temp_dir out;
    int status = 0;
    std::string output = run_command("cd " + shell_quoted(folder.path()) + " && " + shell_quoted(convert_tool) +
                                         " broken.tkz " + shell_quoted(out.file("broken.tmx")) + " 2>&1",
                                     &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("Failed to load tile: 4/9"), std::string::npos) << output;
    // Nothing at all: not the map file, nor the tiles of library 3 already written.
    EXPECT_TRUE(fs::is_empty(out.path())) << output;
}

TEST(tmx_peer, AFailedExportKeepsWhatWasThereBeforeAndRemovesWhatItMade)
{
    temp_dir folder;
    write_broken_map(folder);
    temp_dir out;
    fs::create_directories(out.file("broken-tiles/mine"));
    write_file(out.file("broken-tiles/notes.txt"), {'k', 'e', 'e', 'p'});
    int status = 0;
    std::string output = run_command("cd " + shell_quoted(folder.path()) + " && " + shell_quoted(convert_tool) +
                                         " broken.tkz " + shell_quoted(out.file("broken.tmx")) + " 2>&1",
                                     &status);
    EXPECT_EQ(status, 1);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(out.file("broken-tiles")))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"mine", "notes.txt"})) << output;
    EXPECT_FALSE(fs::exists(out.file("broken.tmx")));
}

// The folders an export makes for its output go again when it fails, and stay when it
// succeeds, holding the pair.
TEST(tmx_peer, TheFoldersMadeForTheOutputGoWithAFailedExport)
{
    temp_dir folder, out;
    write_broken_map(folder);
    map_data good;
    good.fill_tile = 1;
    write_file(folder.file("good.tkz"), *write_map(good));
    auto convert = [&](const std::string& map, const std::string& tmx) {
        int status = 0;
        run_command("cd " + shell_quoted(folder.path()) + " && " + shell_quoted(convert_tool) + " " + map + " " +
                        shell_quoted(out.file(tmx)) + " 2>&1",
                    &status);
        return status;
    };
    EXPECT_EQ(convert("broken.tkz", "new/deeper/broken.tmx"), 1);
    EXPECT_TRUE(fs::is_empty(out.path()));
    EXPECT_EQ(convert("good.tkz", "new/deeper/good.tmx"), 0);
    EXPECT_TRUE(fs::is_regular_file(out.file("new/deeper/good.tmx")));
    EXPECT_TRUE(fs::is_directory(out.file("new/deeper/good-tiles")));
}

TEST(tmx_peer, WithoutLibrariesNothingIsLeftAndEveryPlaceLookedIsNamed)
{
    temp_dir folder, elsewhere;
    write_file(folder.file("plain.tkz"), *write_map(map_data{}));
    int status = 0;
    std::string output = run_command("cd " + shell_quoted(elsewhere.path()) + " && " + shell_quoted(convert_tool) +
                                         " " + shell_quoted(folder.file("plain.tkz")) + " x.tmx 2>&1",
                                     &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "Failed to load library: ./gfx/gfx003.tkx\nno such file; looked in ./gfx/ and " + folder.path() +
                          "/gfx/\n");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(tmx_peer, AMapFromAnotherFolderFindsTheLibrariesAndSettingsBesideIt)
{
    temp_dir folder, elsewhere;
    link_fixture_libraries(folder.path());
    map_data m;
    m.fill_tile = 1;
    write_file(folder.file("beside.tkz"), *write_map(m));
    // The settings file beside the map is read: a value out of range there stops the export.
    const std::string bad = "[tarnmap]\ntile_memory_mb = 0\n";
    write_file(folder.file("tarnmap.ini"), std::vector<uint8_t>(bad.begin(), bad.end()));
    int status = 0;
    std::string output = run_command("cd " + shell_quoted(elsewhere.path()) + " && " + shell_quoted(convert_tool) +
                                         " " + shell_quoted(folder.file("beside.tkz")) + " x.tmx 2>&1",
                                     &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("Setting tile_memory_mb = 0"), std::string::npos) << output;
    fs::remove(folder.file("tarnmap.ini"));
    run_in(elsewhere.path(), shell_quoted(convert_tool) + " " + shell_quoted(folder.file("beside.tkz")) + " x.tmx");
    EXPECT_TRUE(fs::exists(elsewhere.file("x.tmx")));
    EXPECT_TRUE(fs::exists(elsewhere.file("x-tiles/gfx003.tsx")));
}

} // namespace

namespace {


TEST(tmx_peer, TheDemoGoesToTiledAndBackByteForByte)
{
    temp_dir out;
    run_in(demo_dir, shell_quoted(convert_tool) + " demo.tkz " + shell_quoted(out.file("demo.tmx")));
    run_in(out.path(), shell_quoted(convert_tool) + " demo.tmx back.tkz");
    std::vector<uint8_t> original = file_bytes(demo_dir + "/demo.tkz");
    ASSERT_GT(original.size(), 59u);
    EXPECT_EQ(file_bytes(out.file("back.tkz")), original);
}

} // namespace

namespace {

// Tiled itself, without a window, reading our map and writing it again with its own
// writer: its gids renumbered, its attribute order, embedded tilesets when asked.
TEST(tmx_peer, MapsTiledSavesAgainComeBackByteForByte)
{
    temp_dir folder;
    link_fixture_libraries(folder.path());
    write_file(folder.file("dense.tkz"), *write_map(dense_map(2, 11)));
    const std::string edit_script = TARNMAP_EDIT_TMX;
    for (const char* world : {"demo", "dense"}) {
        const std::string where = std::string(world) == "demo" ? demo_dir : folder.path();
        temp_dir out;
        const std::string tmx = out.file("world.tmx");
        run_in(where, shell_quoted(convert_tool) + " " + world + ".tkz " + shell_quoted(tmx));
        const std::vector<uint8_t> original = file_bytes(where + "/" + world + ".tkz");
        for (const char* format : {"csv", "zlib", "gzip"})
            for (const char* embed : {"", "--embed-tilesets "}) {
                SCOPED_TRACE(std::string(world) + ", " + format + ", " + embed);
                run_in(out.path(), "python3 " + shell_quoted(edit_script) + " world.tmx stored.tmx --encoding " + format);
                run_in(out.path(), "HOME=" + shell_quoted(out.path()) +
                                       " QT_QPA_PLATFORM=offscreen tiled --export-map " + embed +
                                       "tmx stored.tmx resaved.tmx");
                run_in(out.path(), shell_quoted(convert_tool) + " resaved.tmx back.tkz");
                EXPECT_EQ(file_bytes(out.file("back.tkz")), original);
            }
    }
}

} // namespace
