// Libraries unpacked into pictures and packed back, through tarnmap-convert: unchanged
// bitmaps keep their bytes in every stored form, new ones take the library's form.
#include "tmx/tile_library.h"

#include <allegro.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/png_file.h"
#include "gfx/dib.h"
#include "gfx/dib_writer.h"
#include "gfx/pe.h"
#include "gfx/tile_set.h"
#include "tests/support/dib_samples.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string convert(const std::string& args, int* status)
{
    return run_command(std::string("'") + TARNMAP_CONVERT + "' " + args + " 2>&1", status);
}

std::string bytes_text(std::span<const uint8_t> b)
{
    return std::string(b.begin(), b.end());
}

// Every stored form under its own id, one id in two languages, one below the tiles' range.
struct form_library {
    std::vector<std::vector<uint8_t>> dibs;
    std::vector<pe_bitmap> bitmaps;

    form_library()
    {
        int n = 0;
        for (dib_form form : all_dib_forms)
            dibs.push_back(sample_dib(form, 5 + n, 4 + n % 3, n)), ++n;
        for (size_t i = 0; i < dibs.size(); ++i)
            bitmaps.push_back({static_cast<uint16_t>(101 + i), 0, dibs[i]});
        bitmaps.push_back({101, 1033, dibs[3]});
        bitmaps.push_back({7, 0, dibs[5]});
        bitmaps.push_back({120, 1031, dibs[1]});  // the only language of its id
    }

    std::string write(const temp_dir& dir, const std::string& name) const
    {
        auto bytes = pe_write(bitmaps);
        if (!bytes)
            throw std::runtime_error(bytes.err().text());
        write_file(dir.file(name), *bytes);
        return dir.file(name);
    }
};

// What wrestool extracts of every bitmap, by id and language.
std::map<std::string, std::string> extracted(const std::string& library, const temp_dir& dir)
{
    std::map<std::string, std::string> out;
    auto module = pe_load(library);
    EXPECT_TRUE(module);
    if (!module)
        return out;
    for (const pe_resource_info& r : (*module)->resources) {
        const std::string key = std::to_string(r.name.id) + ":" + std::to_string(r.language.id);
        const std::string file = dir.file("extracted.bin");
        run_command("wrestool -x --raw --type=2 --name=" + std::to_string(r.name.id) + " --language=" +
                    std::to_string(r.language.id) + " -o " + shell_quoted(file) + " " + shell_quoted(library));
        out[key] = file_text(file);
    }
    return out;
}

TEST(tile_library, unpack_writes_a_picture_per_bitmap_and_a_tileset_of_the_tiles)
{
    temp_dir dir;
    const form_library lib;
    const std::string path = lib.write(dir, "gfx004.tkx");
    int status = -1;
    EXPECT_EQ(convert(shell_quoted(path) + " " + shell_quoted(dir.file("tiles")), &status), "");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(names_in(dir.file("tiles")),
              (std::set<std::string>{"101-0.png", "101-1033.png", "102.png", "103.png", "104.png", "105.png", "106.png",
                                     "107.png", "120.png", "7.png", "gfx004.tsx"}));
    const std::string tsx = file_text(dir.file("tiles/gfx004.tsx"));
    EXPECT_NE(tsx.find("<property name=\"library\" type=\"int\" value=\"4\" />"), std::string::npos) << tsx;
    EXPECT_NE(tsx.find("<tile id=\"1\">\n  <image width=\"5\" height=\"4\" source=\"101-0.png\" />"), std::string::npos)
        << tsx;
    EXPECT_NE(tsx.find("source=\"120.png\""), std::string::npos);
    EXPECT_EQ(tsx.find("\"7.png\""), std::string::npos) << "bitmap 7 is no tile";
    // Each picture is what the viewer draws of its bitmap, read back by libpng.
    for (const pe_bitmap& b : lib.bitmaps) {
        const std::string name = b.id == 101 ? "101-" + std::to_string(b.language) : std::to_string(b.id);
        auto png = read_png_file(dir.file("tiles/" + name + ".png"));
        ASSERT_TRUE(png) << name;
        auto drawn = tile_picture(b.dib);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(png->channels, 4);
        EXPECT_TRUE((tile_rgba{png->width, png->height, png->data} == *drawn)) << name;
    }
}

// Into a new file or over the library itself, at either kind: every bitmap's bytes again.
TEST(tile_library, unpack_then_pack_gives_every_bitmap_back_byte_for_byte)
{
    temp_dir dir;
    const form_library lib;
    const std::string path = lib.write(dir, "gfx005.tkx");
    int status = -1;
    convert(shell_quoted(path) + " " + shell_quoted(dir.file("tiles")), &status);
    ASSERT_EQ(status, 0);
    const auto before = extracted(path, dir);
    EXPECT_EQ(before.size(), lib.bitmaps.size());
    // A folder unpacking made is replaced by the next unpacking.
    EXPECT_EQ(convert(shell_quoted(path) + " " + shell_quoted(dir.file("tiles")), &status), "");
    ASSERT_EQ(status, 0);
    for (const std::string& args : {dir.file("tiles") + " " + dir.file("new.tkx"),
                                    dir.file("tiles/gfx005.tsx") + " " + dir.file("new64.tkx") + " --pe32plus",
                                    dir.file("tiles") + " " + path}) {
        EXPECT_EQ(convert(args, &status), "") << args;
        ASSERT_EQ(status, 0) << args;
    }
    EXPECT_EQ(extracted(dir.file("new.tkx"), dir), before);
    EXPECT_EQ(extracted(dir.file("new64.tkx"), dir), before);
    EXPECT_EQ(file_text(dir.file("new.tkx")), file_text(path));
    EXPECT_NE(run_command("x86_64-w64-mingw32-objdump -f " + shell_quoted(dir.file("new64.tkx"))).find("pei-x86-64"),
              std::string::npos);
}

// Unpacks and packs into a new library, which must hold every bitmap of the old byte
// for byte as wrestool extracts them.
void expect_round_trip(const std::string& library, const temp_dir& dir, const std::string& kind_option = "")
{
    int status = -1;
    const std::string tiles = dir.file("round");
    const std::string packed = dir.file("round.tkx");
    EXPECT_EQ(convert(shell_quoted(library) + " " + shell_quoted(tiles), &status), "") << library;
    ASSERT_EQ(status, 0) << library;
    EXPECT_EQ(convert(kind_option + " " + shell_quoted(tiles) + " " + shell_quoted(packed), &status), "") << library;
    ASSERT_EQ(status, 0) << library;
    const auto before = extracted(library, dir), after = extracted(packed, dir);
    EXPECT_GT(before.size(), 0u);
    EXPECT_EQ(after, before) << library;
    fs::remove_all(tiles);
    fs::remove(packed);
}

// Libraries the mingw-w64 linker made, of BMP files in every stored form, in languages,
// at both kinds; and the demo world's, whose pictures stay the same drawn from the packed
// libraries.
TEST(tile_library, libraries_linked_by_binutils_and_the_demos_round_trip)
{
    temp_dir dir;
    std::vector<std::pair<int, std::string>> files;
    int n = 0;
    for (dib_form form : all_dib_forms) {
        const std::vector<uint8_t> dib = sample_dib(form, 7 + n, 5, n);
        std::vector<uint8_t> bmp(14 + dib.size(), 0);  // the file header's rest is not linked
        bmp[0] = 'B', bmp[1] = 'M';
        std::copy(dib.begin(), dib.end(), bmp.begin() + 14);
        const std::string path = dir.file(std::to_string(n) + ".bmp");
        write_file(path, bmp);
        files.emplace_back(101 + n++, path);
    }
    for (bool pe32 : {true, false}) {
        link_tkx_files(dir.file("linked.tkx"), files, pe32);
        expect_round_trip(dir.file("linked.tkx"), dir, pe32 ? "" : "--pe32plus");
    }
    start_allegro_headless(24);
    BITMAP* a = create_bitmap_ex(24, 3, 2);
    BITMAP* b = create_bitmap_ex(24, 2, 3);
    clear_to_color(a, makecol24(9, 80, 200));
    clear_to_color(b, makecol24(0, 0, 0));  // all left out
    link_tkx(dir.file("languages.tkx"), {{101, a}, {101, b, 1033}, {102, b, 1031}, {5, a}});
    destroy_bitmap(a);
    destroy_bitmap(b);
    expect_round_trip(dir.file("languages.tkx"), dir);

    fs::create_directories(dir.file("demo/gfx"));
    fs::copy(std::string(TARNMAP_DEMO_DIR) + "/demo.tkz", dir.file("demo/demo.tkz"));
    fs::copy(std::string(TARNMAP_DEMO_DIR) + "/tarnmap.ini", dir.file("demo/tarnmap.ini"));
    for (int lib = 3; lib <= 7; ++lib) {
        const std::string name = "/gfx/gfx00" + std::to_string(lib) + ".tkx";
        expect_round_trip(std::string(TARNMAP_DEMO_DIR) + name, dir);
        int status = -1;
        convert(shell_quoted(std::string(TARNMAP_DEMO_DIR) + name) + " " + dir.file("t"), &status);
        convert(dir.file("t") + " " + dir.file("demo") + name, &status);
        ASSERT_EQ(status, 0);
    }
    int status = -1;
    run_command("cd " + shell_quoted(TARNMAP_DEMO_DIR) + " && " + shell_quoted(TARNMAP_RENDER) + " demo.tkz " +
                    dir.file("before.bmp") + " --quiet && cd " + dir.file("demo") + " && " +
                    shell_quoted(TARNMAP_RENDER) + " demo.tkz " + dir.file("after.bmp") + " --quiet",
                &status);
    ASSERT_EQ(status, 0);
    EXPECT_GT(file_text(dir.file("before.bmp")).size(), 1000000u);
    EXPECT_TRUE(file_text(dir.file("before.bmp")) == file_text(dir.file("after.bmp")));
}

tile_rgba solid_picture(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    tile_rgba p{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        p.rgba.insert(p.rgba.end(), {r, g, b, 255});
    return p;
}

// A changed picture goes in the library's usual form where its colours fit, else at 24 bits.
TEST(tile_library, new_pictures_take_the_usual_form_where_their_colours_fit)
{
    struct {
        dib_form form;
        gfx::rgb8 fits, does_not;
        int fallback_bits;
    } cases[] = {
        {dib_form::pal8, {0, 0, 0}, {1, 2, 3}, 24},  // fits: replaced below by a palette entry
        {dib_form::rle8, {0, 0, 0}, {1, 2, 3}, 24},
        {dib_form::rgb565, {255, 8, 8}, {1, 2, 3}, 24},
        {dib_form::rgb555, {8, 8, 255}, {1, 2, 3}, 24},
        {dib_form::rgb32, {1, 2, 3}, {1, 2, 3}, 32},
    };
    for (auto& c : cases) {
        std::vector<std::vector<uint8_t>> dibs = {sample_dib(c.form, 6, 3, 1), sample_dib(c.form, 4, 4, 1)};
        if (auto s = dib_storage_of(dibs[0]); s && !s->palette.empty())
            c.fits = s->palette[5];
        std::vector<pe_bitmap> bitmaps = {{101, 0, dibs[0]}, {102, 0, dibs[1]}};
        auto bytes = pe_write(bitmaps);
        ASSERT_TRUE(bytes);
        auto module = pe_parse(*bytes);
        ASSERT_TRUE(module);
        library_builder builder(*module, true);
        ASSERT_TRUE(builder.put(103, 0, solid_picture(3, 2, c.fits.r, c.fits.g, c.fits.b)));
        ASSERT_TRUE(builder.put(104, 0, solid_picture(3, 2, c.does_not.r, c.does_not.g, c.does_not.b)));
        auto written = builder.write(pe_kind::pe32);
        ASSERT_TRUE(written);
        auto grown = pe_parse(*written);
        ASSERT_TRUE(grown);
        const std::string name = dib_form_name(c.form);
        EXPECT_EQ(bytes_text(*pe_find_bitmap(**grown, 101)), bytes_text(dibs[0])) << name;
        EXPECT_EQ(bytes_text(*pe_find_bitmap(**grown, 102)), bytes_text(dibs[1])) << name;
        EXPECT_TRUE(dib_storage_of(*pe_find_bitmap(**grown, 103)) == dib_storage_of(dibs[0])) << name;
        EXPECT_EQ(dib_storage_of(*pe_find_bitmap(**grown, 104))->bits, c.fallback_bits) << name;
        for (uint16_t id : {103, 104}) {
            auto back = tile_picture(*pe_find_bitmap(**grown, id));
            ASSERT_TRUE(back);
            const gfx::rgb8 want = id == 103 ? c.fits : c.does_not;
            EXPECT_TRUE((*back == solid_picture(3, 2, want.r, want.g, want.b))) << name << " " << id;
        }
        EXPECT_TRUE(builder.reports().empty());
    }
}

// Left-out pixels become the key colour; drawn ones the key would hide move a shade and
// are counted: black, pink, and what is pink at 15 or 16 bits.
TEST(tile_library, opaque_pixels_of_the_key_colour_stay_opaque_and_are_reported)
{
    for (dib_form form : {dib_form::rgb24, dib_form::rgb555}) {
        const std::vector<uint8_t> dib = sample_dib(form, 4, 4, 2);
        std::vector<pe_bitmap> bitmaps = {{101, 0, dib}};
        auto module = pe_parse(*pe_write(bitmaps));
        ASSERT_TRUE(module);
        library_builder builder(*module, true);
        tile_rgba p = solid_picture(5, 1, 0, 0, 0);
        const uint8_t pink_at_16[] = {250, 3, 251};
        std::copy(pink_at_16, pink_at_16 + 3, &p.rgba[4]);
        p.rgba[8] = 255, p.rgba[9] = 0, p.rgba[10] = 255;
        p.rgba[15] = 0;                                        // left out
        p.rgba[16] = 40, p.rgba[17] = 80, p.rgba[18] = 120;  // fits 5 bits? no: 24 bits then
        ASSERT_TRUE(builder.put(102, 0, p));
        ASSERT_EQ(builder.reports().size(), 1u);
        EXPECT_EQ(builder.reports()[0].id, 102);
        EXPECT_EQ(builder.reports()[0].pixels, 3u);
        auto grown = pe_parse(*builder.write(pe_kind::pe32));
        ASSERT_TRUE(grown);
        auto back = tile_picture(*pe_find_bitmap(**grown, 102));
        ASSERT_TRUE(back);
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(back->rgba[static_cast<size_t>(x) * 4 + 3], x == 3 ? 0 : 255) << dib_form_name(form) << " " << x;
        // The nearest shown colours: a blue step off black (a 16-bit library's step is 8),
        // green raised off pink, red lowered off what is pink at 15 and 16 bits.
        const bool sixteen = form == dib_form::rgb555;
        EXPECT_EQ(back->rgba[2], sixteen ? 8 : 1);
        EXPECT_EQ(back->rgba[9], 8);
        EXPECT_EQ(back->rgba[4], sixteen ? 250 : 247);
        // Drawn at every depth the viewer draws at, as its tile set makes the tiles.
        for (int depth : {15, 16, 24, 32}) {
            tile_set_options options;
            options.format.depth = depth;
            auto t = decode_tile(options, *pe_find_bitmap(**grown, 102), 4, 2);
            ASSERT_TRUE(t);
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ((*t)->sprite.opaque(x, 0), x != 3) << dib_form_name(form) << " at " << depth << ", " << x;
        }
    }
}

// The program tells of the pixels it moved, by bitmap, and still packs them.
TEST(tile_library, packing_reports_the_drawn_pixels_the_key_would_hide)
{
    temp_dir dir;
    fs::create_directory(dir.file("new"));
    const tile_rgba p = solid_picture(2, 2, 0, 0, 0);
    FILE* f = std::fopen(dir.file("new/105.png").c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_TRUE(write_png(f, p.rgba.data(), 2, 2, 4));
    std::fclose(f);
    int status = -1;
    EXPECT_EQ(convert(dir.file("new") + " " + dir.file("new.tkx"), &status),
              "Bitmap 105: 4 opaque pixels of a colour the key hides, stored as the nearest colour that stays opaque\n");
    EXPECT_EQ(status, 0);
    auto packed = pe_load(dir.file("new.tkx"));
    ASSERT_TRUE(packed);
    auto back = tile_picture(*pe_find_bitmap(**packed, 105));
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back == solid_picture(2, 2, 0, 0, 1)));
}

// What no picture stands for (a bitmap named by a text, a resource of another type) goes
// into the packed library as it was, and a new picture beside it.
TEST(tile_library, resources_that_are_no_bitmaps_by_number_stay_through_packing)
{
    temp_dir dir;
    start_allegro_headless(24);
    BITMAP* a = create_bitmap_ex(24, 3, 2);
    clear_to_color(a, makecol24(9, 80, 200));
    const std::string bmp = dir.file("a.bmp");
    ASSERT_EQ(save_bmp(bmp.c_str(), a, nullptr), 0);
    destroy_bitmap(a);
    int status = -1;
    run_command(shell_quoted(TARNMAP_LINK_TKX) + " " + dir.file("named.tkx") + " TILE=" + bmp + " 101=" + bmp +
                    " night:1033=" + bmp,
                &status);
    ASSERT_EQ(status, 0);
    convert(dir.file("named.tkx") + " " + dir.file("tiles"), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(names_in(dir.file("tiles")), (std::set<std::string>{"101.png", "named.tsx"}));
    fs::copy_file(dir.file("tiles/101.png"), dir.file("tiles/102.png"));
    EXPECT_EQ(convert(dir.file("tiles") + " " + dir.file("named.tkx"), &status), "");
    ASSERT_EQ(status, 0);
    const std::string listing = run_command("wrestool -l " + shell_quoted(dir.file("named.tkx")));
    for (const char* line : {"--type=2 --name='NIGHT' --language=1033", "--type=2 --name='TILE' --language=0",
                             "--type=2 --name=101 --language=0", "--type=2 --name=102 --language=0"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    const std::string tile = dir.file("tile.bin");
    run_command("wrestool -x --raw --type=2 --name=TILE -o " + tile + " " + dir.file("named.tkx"));
    EXPECT_EQ(file_text(tile), file_text(bmp).substr(14));
}

TEST(tile_library, what_cannot_be_packed_is_refused_and_nothing_is_written)
{
    temp_dir dir;
    fs::create_directory(dir.file("empty"));
    fs::create_directory(dir.file("gap"));
    write_file(dir.file("not.tkx"), {'h', 'i'});
    // A BMP whose pixels start past the header and palette: not a resource as it stands.
    std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 99, 0, 0, 0};
    const std::vector<uint8_t> dib = sample_dib(dib_form::rgb24, 2, 2, 0);
    bmp.insert(bmp.end(), dib.begin(), dib.end());
    write_file(dir.file("gap/101.bmp"), bmp);
    fs::create_directory(dir.file("sheet"));
    // A folder of the user's own is never replaced by unpacking.
    form_library().write(dir, "gfx006.tkx");
    fs::create_directory(dir.file("mine"));
    write_file(dir.file("mine/NOTES.md"), {'n'});
    write_file(dir.file("mine/101.png"), {'p'});
    const std::string sheet = "<tileset name=\"t\"><image source=\"sheet.png\"/><tile id=\"3\"/></tileset>";
    write_file(dir.file("sheet/t.tsx"), std::vector<uint8_t>(sheet.begin(), sheet.end()));
    const struct {
        std::string args, says;
    } cases[] = {
        {dir.file("empty") + " " + dir.file("a.tkx"), "no pictures named by id"},
        {dir.file("gap") + " " + dir.file("a.tkx"), "its pixels do not follow the header and palette"},
        {dir.file("sheet") + " " + dir.file("a.tkx"), "tile \"3\" is no tile id with an image of its own"},
        {dir.file("gap") + " " + dir.file("not.tkx"), "it is no graphics library"},
        {dir.file("none.tkx") + " " + dir.file("out"), "Failed to load library"},
        {dir.file("gfx006.tkx") + " " + dir.file("mine"), "the folder holds other files (NOTES.md)"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string said = convert(c.args, &status);
        EXPECT_EQ(status, 1) << c.args;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.args << ": " << said;
        EXPECT_FALSE(fs::exists(dir.file("a.tkx")));
        EXPECT_FALSE(fs::exists(dir.file("out")));
    }
    EXPECT_EQ(file_text(dir.file("not.tkx")), "hi");
    EXPECT_EQ(names_in(dir.file("mine")), (std::set<std::string>{"101.png", "NOTES.md"}));
}

} // namespace
