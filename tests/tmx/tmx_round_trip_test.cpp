// Maps through TMX and back: unedited files give the map back whole, files edited the way
// Tiled saves them give the edits, and what a map cannot hold is refused by name.
#include <gtest/gtest.h>

#include <allegro.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "map/map_file.h"
#include "map/map_writer.h"
#include "tmx/tmx_file.h"
#include "tmx/tmx_export.h"
#include "tests/map/map_builder.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string edit_script = TARNMAP_EDIT_TMX;
const std::string convert_tool = TARNMAP_CONVERT;

// Pictures made on request: 64 x 32 unless the id asks for another size, so a test
// can place a tile wider than a cell (which always travels as an object).
class memory_tiles {
public:
    memory_tiles() { start_allegro_headless(32); }
    ~memory_tiles()
    {
        for (auto& [key, bmp] : made_)
            destroy_bitmap(bmp);
    }

    static constexpr int wide_id = 9;  // 96 x 40 in every library

    tmx_tile_source source()
    {
        return {allegro_format(32),
                [this](int library, int id) -> util::result<const gfx::sprite*> {
                    BITMAP*& bmp = made_[{library, id}];
                    if (!bmp) {
                        bmp = id == wide_id ? create_bitmap(96, 40) : create_bitmap(64, 32);
                        clear_to_color(bmp, makecol(library * 30, id % 256, (id / 256) % 256));
                        putpixel(bmp, 0, 0, bitmap_mask_color(bmp));
                        sprites_[{library, id}] = gfx::sprite(to_image(bmp));
                    }
                    return &sprites_[{library, id}];
                },
                [](int) -> util::result<std::vector<int>> { return std::vector<int>{0, 1, 2}; }};
    }

private:
    std::map<std::pair<int, int>, BITMAP*> made_;
    std::map<std::pair<int, int>, gfx::sprite> sprites_;
};

map_data parsed(const std::vector<uint8_t>& bytes)
{
    util::result<map_data> m = parse_map(bytes.data(), bytes.size());
    if (!m)
        throw std::runtime_error("the bytes do not parse");
    return std::move(*m);
}

class tmx_round_trip : public ::testing::Test {
protected:
    memory_tiles tiles;
    temp_dir dir;

    std::string exported(const map_data& map, const std::string& name = "world.tmx")
    {
        std::string path = dir.file(name);
        util::result<void> r = export_tmx(map, path, tiles.source(), {});
        EXPECT_TRUE(r) << (r ? "" : r.err().text());
        return path;
    }

    util::result<map_data> imported(const std::string& path) { return read_tmx(path, viewer_looks()); }

    // The edit script's result, beside the original so its tilesets are found.
    std::string edited(const std::string& original, const std::string& ops, const std::string& name = "edited.tmx")
    {
        std::string out = dir.file(name);
        int status = 0;
        std::string output = run_command("python3 " + shell_quoted(edit_script) + " " + shell_quoted(original) + " " +
                                             shell_quoted(out) + " " + ops + " 2>&1",
                                         &status);
        EXPECT_EQ(status, 0) << output;
        return out;
    }
};

// A 255 x 255 map with tiles in its far corner, on a layer drawn and on layer 7.
map_data largest_map()
{
    map_data m;
    m.max_x = m.max_y = 254;
    m.fill_tile = 2;
    m.gfx_layers[5] = {{254, {{254, 7}, {0, 8}}}, {0, {{254, 3}}}};
    m.gfx_layers[7] = {{254, {{254, 64516}}}};
    return m;
}

// What a grid cannot show: rows out of order and repeated, a cell named twice (the later
// wins), a zero id, an empty row, entries outside the map, and numbers that have only
// the non-canonical form.
map_data quirky_map()
{
    map_data m;
    m.max_x = 5;
    m.max_y = 4;
    m.fill_tile = 64516;
    m.head_byte_3 = 254;
    m.head_number = 254;
    m.gfx_layers[2] = {{3, {{1, 5}, {1, 6}, {2, 0}}}, {0, {}}, {3, {{4, 7}}}, {1, {{200, 8}}}};
    m.gfx_layers[4] = {{9, {{1, 2}}}, {2, {{2, 64262}}}};
    m.gfx_layers[7] = {{0, {{0, 1}}}};
    return m;
}

TEST_F(tmx_round_trip, UneditedFilesGiveTheMapBackFieldForFieldAndByteForByte)
{
    const std::pair<const char*, map_data> cases[] = {
        {"every section", sample_map()},
        {"one cell, nothing on it", map_data{}},
        {"255 x 255", largest_map()},
        {"rows a grid cannot show", quirky_map()},
    };
    for (const auto& [name, map] : cases) {
        SCOPED_TRACE(name);
        util::result<std::vector<uint8_t>> bytes = write_map(map);
        ASSERT_TRUE(bytes) << bytes.err().text();
        map_data original = parsed(*bytes);
        util::result<map_data> back = imported(exported(original));
        ASSERT_TRUE(back) << back.err().text();
        EXPECT_EQ(*back, original);
        util::result<std::vector<uint8_t>> again = write_map(*back);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *bytes);
    }
}

TEST_F(tmx_round_trip, EveryEncodingTiledWritesReadsTheSame)
{
    map_data original = parsed(*write_map(sample_map()));
    original.max_x = 70;  // so the sample's tiles lie inside the map and show in its layers
    original.max_y = 70;
    original = parsed(*write_map(original));
    std::string path = exported(original);
    for (const char* encoding : {"csv", "base64", "zlib", "gzip"}) {
        SCOPED_TRACE(encoding);
        util::result<map_data> back = imported(edited(path, std::string("--encoding ") + encoding));
        ASSERT_TRUE(back) << back.err().text();
        EXPECT_EQ(*back, original);
    }
}

// The map the edit tests start from: a few tiles on a 6 x 5 map, one of them wider than
// a cell (so an object), layer 7 and section 2 to be carried through.
map_data editable_map()
{
    map_data m;
    m.max_x = 5;
    m.max_y = 4;
    m.fill_tile = 1;
    m.gfx_layers[0] = {{1, {{1, 4}, {2, 5}}}};
    m.gfx_layers[1] = {{3, {{3, 6}}}};
    m.gfx_layers[5] = {{1, {{3, memory_tiles::wide_id}}}};
    m.gfx_layers[7] = {{2, {{2, 99}}}};
    m.five_byte_records = {{{1, 2, 3, 4, 5}}};
    return parsed(*write_map(m));
}

TEST_F(tmx_round_trip, EditsComeBackAsTheCellsTiledShows)
{
    const map_data base = editable_map();
    const std::string path = exported(base);
    struct edit_case {
        const char* name;
        const char* ops;
        void (*expect)(map_data&);
    };
    const edit_case cases[] = {
        {"painted in CSV", "--encoding csv --paint 'layer 1' 0 4 4 3",
         [](map_data& m) { m.gfx_layers[1] = {{3, {{3, 6}}}, {4, {{0, 3}}}}; }},
        {"painted over a tile, base64 with zlib", "--encoding zlib --paint 'layer 0' 2 1 3 11",
         [](map_data& m) { m.gfx_layers[0] = {{1, {{1, 4}, {2, 11}}}}; }},
        {"erased, base64 with gzip", "--encoding gzip --erase 'layer 0' 1 1",
         [](map_data& m) { m.gfx_layers[0] = {{1, {{2, 5}}}}; }},
        {"painted above, rows sorted", "--paint 'layer 0' 5 0 3 2",
         [](map_data& m) { m.gfx_layers[0] = {{0, {{5, 2}}}, {1, {{1, 4}, {2, 5}}}}; }},
        {"object moved a cell", "--move-object 0 1 2",
         [](map_data& m) { m.gfx_layers[5] = {{3, {{4, memory_tiles::wide_id}}}}; }},
        {"object nudged less than half a cell stays", "--move-object-px 0 15 -15", [](map_data&) {}},
        {"object deleted", "--delete-object 0", [](map_data& m) { m.gfx_layers[5].clear(); }},
        {"without the saved map only what Tiled shows is left", "--replace 'name=\"tkz\"' 'name=\"gone\"'",
         [](map_data& m) {
             m.five_byte_records.clear();
             m.gfx_layers[7].clear();
         }},
        {"painted in a renamed layer", "--paint 'layer 1' 0 4 4 3 --replace 'name=\"layer 1\"' 'name=\"trees\"'",
         [](map_data& m) { m.gfx_layers[1] = {{3, {{3, 6}}}, {4, {{0, 3}}}}; }},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.name);
        map_data expected = base;
        c.expect(expected);
        util::result<map_data> back = imported(edited(path, c.ops));
        ASSERT_TRUE(back) << back.err().text();
        EXPECT_EQ(*back, expected);
    }
}

TEST_F(tmx_round_trip, WhatNoMapHoldsIsRefusedByNameAndNothingIsWritten)
{
    const std::string path = exported(editable_map());
    const uint32_t library7 = 1 + 4 * 65536;  // the fifth tileset: libraries 3, 4, 5, 6, 7
    struct refusal {
        const char* name;
        std::string ops;
        const char* message;
    };
    const refusal cases[] = {
        {"a tile of another tileset", "--add-tileset other 900000 --paint-gid 'layer 1' 0 0 900000",
         "a tile of tileset \"other\", which is none of the graphics libraries"},
        {"a tile of another library", "--paint 'layer 1' 0 0 5 3",
         "tile layer \"layer 1\" at cell (0, 0) holds a tile of gfx005; the layer takes tiles of gfx004"},
        {"an object moved off the cells", "--move-object 0 -10 0", "outside the cells 0 to 254"},
        {"an object beyond cell 254", "--move-object 0 300 0", "stands at cell (303, 1), outside the cells 0 to 254"},
        {"an object far beyond any number", "--move-object-px 0 1e300 0", "stands at cell (?, 1), outside"},
        {"an id above 65535", "--paint-gid 'layer 5' 1 1 " + std::to_string(library7 + 70000),
         "tile id 70000 of tileset \"gfx007\"; ids above 65535 do not fit the map"},
        {"a map wider than 255", "--resize 256 5", "the map is 256 x 5 cells"},
        {"malformed XML", "--replace '</map>' ''", "malformed XML"},
        {"a flipped tile", "--paint-gid 'layer 1' 0 0 " + std::to_string(0x80000000u + 65537 + 3),
         "a flipped or turned tile"},
        {"a painted layer 7", "--paint-gid 'layer 7' 0 0 1", "layer 7 is never drawn"},
        {"two fill tiles", "--paint fill 0 0 3 2", "the fill layer holds more than one tile"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = edited(path, c.ops);
        std::string out = dir.file("out.tkz");
        int status = 0;
        std::string output =
            run_command(shell_quoted(convert_tool) + " " + shell_quoted(bad) + " " + shell_quoted(out) + " 2>&1", &status);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find("Cannot convert " + bad), std::string::npos) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out + ".part"));
    }
}

TEST_F(tmx_round_trip, ConvertWritesTheMapThroughTheWriter)
{
    const map_data base = editable_map();
    const std::string path = edited(exported(base), "--encoding zlib --paint 'layer 1' 0 4 4 3");
    std::string out = dir.file("out.tkz");
    int status = 0;
    std::string output =
        run_command(shell_quoted(convert_tool) + " " + shell_quoted(path) + " " + shell_quoted(out) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << output;
    map_data expected = base;
    expected.gfx_layers[1] = {{3, {{3, 6}}}, {4, {{0, 3}}}};
    EXPECT_EQ(file_bytes(out), *write_map(expected));
}

} // namespace

namespace {

TEST(tmx_convert, TheExtensionsChooseTheDirectionOrTheRefusal)
{
    temp_dir dir;
    struct refusal {
        const char* args;
        int status;  // 2: a mistake in the command line, told with the hint to ask for --help
        const char* message;
    };
    const refusal cases[] = {
        {"a.tkz b.png", 2, "Cannot tell which way to convert a.tkz to b.png"},
        {"a.tmx b.tmx", 2, "Cannot tell which way to convert a.tmx to b.tmx"},
        {"--all-tiles a.tmx b.tkz", 2, "--all-tiles goes with an export"},
        {"a.tkz", 2, "OUT is required\nRun with --help for more information.\n"},
        {"a.tkz b.tmx c", 2, "The following argument was not expected: c\nRun with --help for more information.\n"},
        {"--all-tile a.tkz b.tmx", 2, "unknown option --all-tile; did you mean --all-tiles?\nRun with --help"},
        {"missing.TKZ out.tmx", 1, "Failed to load map: missing.TKZ"},
        {"missing.tmx out.tkz", 1, "Cannot convert missing.tmx\ncannot read missing.tmx"},
    };
    for (const auto& [args, expected_status, message] : cases) {
        SCOPED_TRACE(args);
        int status = 0;
        std::string output = run_command("cd " + shell_quoted(dir.path()) + " && " + shell_quoted(convert_tool) + " " +
                                              args + " 2>&1",
                                          &status);
        EXPECT_EQ(status, expected_status);
        EXPECT_NE(output.find(message), std::string::npos) << output;
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(tmx_convert, VersionIsPrintedWithStatus0)
{
    int status = 0;
    EXPECT_EQ(run_command(shell_quoted(convert_tool) + " --version 2>&1", &status), "tarnmap-convert 0.1.0\nCopyright (c) 2026 the tarnmap authors. Released under the MIT licence.\n");
    EXPECT_EQ(status, 0);
}

TEST(tmx_convert, ASettingsFileThatIsNotUtf8IsRefusedBeforeAllegroReadsIt)
{
    // The bytes that once kept Allegro's configuration reader looping for ever.
    temp_dir dir;
    write_file(dir.file("tarnmap.ini"), {'#', ' ', 0xfd, 0x91, 0x9b, 0x84, 0xa9, 0x90, '\n'});
    write_file(dir.file("a.tkz"), {'T', 'K', 'Z'});
    int status = 0;
    const std::string output = run_command("cd " + shell_quoted(dir.path()) + " && " + shell_quoted(convert_tool) +
                                               " a.tkz out.tmx 2>&1",
                                           &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xFD at offset 2"),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(dir.file("out.tmx")));
}

} // namespace

namespace {

// Files the reader takes whose bytes are not the writer's canonical form: converted to
// TMX and back they must come back byte for byte, and with one cell edited only that
// layer's bytes may change.
struct non_canonical {
    const char* name;
    bool header_bytes;   // bytes 4 to 6, never read, hold something else than 254
    bool digit_form;     // a two-byte number's high digit 0 stored as byte 1, not 254
    bool trailing;       // bytes after the last layer
};

std::vector<uint8_t> non_canonical_file(const non_canonical& c)
{
    std::vector<uint8_t> bytes = *write_map(editable_map());
    const map_parts parts = *find_map_parts(bytes.data(), bytes.size());
    if (c.header_bytes) {
        bytes[4] = 7;
        bytes[5] = 0;
        bytes[6] = 200;
    }
    if (c.digit_form) {
        bytes[40] = 1;  // the fill tile's high digit
        // The first tile id of layer 0: after its count, the row's y and count, the x.
        const size_t id_high = parts.ends[map_parts::first_layer - 1] + 5;
        EXPECT_EQ(bytes[id_high], 254);
        bytes[id_high] = 1;
    }
    if (c.trailing)
        bytes.insert(bytes.end(), {1, 2, 3, 254, 0});
    EXPECT_EQ(parsed(bytes), editable_map()) << "each form reads as the same map";
    return bytes;
}

class tmx_lossless : public tmx_round_trip, public ::testing::WithParamInterface<non_canonical> {
protected:
    // Exported as tarnmap-convert does, with the file's own bytes.
    std::string exported_from(const std::vector<uint8_t>& file)
    {
        tmx_export_options options;
        options.original = file;
        std::string path = dir.file("world.tmx");
        util::result<void> r = export_tmx(parsed(file), path, tiles.source(), options);
        EXPECT_TRUE(r) << (r ? "" : r.err().text());
        return path;
    }

    std::vector<uint8_t> converted_back(const std::string& tmx)
    {
        const std::string out = dir.file("back.tkz");
        int status = 0;
        std::string output =
            run_command(shell_quoted(convert_tool) + " " + shell_quoted(tmx) + " " + shell_quoted(out) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << output;
        return file_bytes(out);
    }
};

TEST_P(tmx_lossless, AnUneditedMapComesBackByteForByte)
{
    const std::vector<uint8_t> file = non_canonical_file(GetParam());
    EXPECT_EQ(converted_back(exported_from(file)), file)
        << "header bytes 4-6 and a byte-1 digit became 254 and the bytes after the last layer were dropped";
}

TEST_P(tmx_lossless, OneEditedCellChangesOnlyItsLayersBytes)
{
    const std::vector<uint8_t> file = non_canonical_file(GetParam());
    const std::vector<uint8_t> back = converted_back(edited(exported_from(file), "--paint 'layer 1' 4 0 4 7"));
    map_data expected = editable_map();
    expected.gfx_layers[1] = {{0, {{4, 7}}}, {3, {{3, 6}}}};
    ASSERT_EQ(parsed(back), expected);
    const map_parts before = *find_map_parts(file.data(), file.size());
    const map_parts after = *find_map_parts(back.data(), back.size());
    auto part = [](const std::vector<uint8_t>& bytes, const map_parts& parts, size_t i) {
        const size_t begin = i == 0 ? 0 : parts.ends[i - 1];
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(parts.ends[i]));
    };
    for (size_t i = 0; i < map_parts::count; ++i) {
        if (i != map_parts::first_layer + 1) {
            EXPECT_EQ(part(back, after, i), part(file, before, i)) << "part " << i;
        }
    }
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + static_cast<std::ptrdiff_t>(after.ends.back()), back.end()),
              std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(before.ends.back()), file.end()))
        << "the bytes after the last layer";
}

INSTANTIATE_TEST_SUITE_P(forms, tmx_lossless,
                         ::testing::Values(non_canonical{"canonical", false, false, false},
                                           non_canonical{"header_bytes", true, false, false},
                                           non_canonical{"digit_form", false, true, false},
                                           non_canonical{"trailing_bytes", false, false, true},
                                           non_canonical{"all_together", true, true, true}),
                         [](const ::testing::TestParamInfo<non_canonical>& info) { return std::string(info.param.name); });

} // namespace
