// tile_set over real libraries linked into ./gfx of a scratch working directory.
#include "gfx/tile_set.h"

#include <allegro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

namespace fs = std::filesystem;



uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }

// File offset of the root resource directory of a linked library, found through its headers.
size_t resource_root(const std::vector<uint8_t>& b)
{
    const size_t pe = get32(b, 0x3C);
    const size_t optional = pe + 24;
    const size_t directories = optional + (get16(b, optional) == 0x20B ? 112 : 96);
    const size_t sections = optional + get16(b, pe + 20);
    const uint32_t rva = get32(b, directories + 2 * 8);
    for (unsigned i = 0; i < get16(b, pe + 6); ++i) {
        const size_t s = sections + 40 * i;
        const uint32_t va = get32(b, s + 12);
        if (rva >= va && rva < va + get32(b, s + 16))
            return get32(b, s + 20) + (rva - va);
    }
    throw std::runtime_error("no section holds the resources");
}

class tile_set_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_allegro_headless(32);
        saved_dir = fs::current_path();
        fs::current_path(dir.path());
        fs::create_directory("gfx");
    }
    void TearDown() override
    {
        for (BITMAP* b : pictures)
            destroy_bitmap(b);
        fs::current_path(saved_dir);
    }
    // A 24-bit picture of one colour, freed with the test.
    BITMAP* picture(int w, int h, int color = 0x102030)
    {
        BITMAP* b = create_bitmap_ex(24, w, h);
        clear_to_color(b, color);
        pictures.push_back(b);
        return b;
    }
    // The tile; fails the test with the message when the set refuses it.
    static const tile* tile_of(tile_set& tiles, int32_t library, int32_t id)
    {
        util::result<const tile*> got = tiles.get(library, id);
        EXPECT_TRUE(got) << library << "/" << id << ": " << (got ? "" : got.err().text());
        return got ? *got : nullptr;
    }
    // The tile as an Allegro bitmap (transparent pixels the mask colour), freed with the test.
    BITMAP* bitmap_of(tile_set& tiles, int32_t library, int32_t id)
    {
        const tile* t = tile_of(tiles, library, id);
        if (!t)
            return nullptr;
        pictures.push_back(sprite_bitmap(t->sprite));
        return pictures.back();
    }
    static tile_set_options at_depth(int depth)
    {
        tile_set_options o;
        o.format = allegro_format(depth);
        return o;
    }
    // The message of a request that must fail.
    static util::error refusal_of(tile_set& tiles, int32_t library, int32_t id)
    {
        util::result<const tile*> got = tiles.get(library, id);
        EXPECT_FALSE(got) << library << "/" << id << " was not refused";
        return got ? util::error{} : got.err();
    }
    temp_dir dir;
    fs::path saved_dir;
    std::vector<BITMAP*> pictures;
};

// A library is read at its first request only: with its file gone afterwards, tiles never
// asked for before still load.
TEST_F(tile_set_test, same_tile_again_and_the_library_read_once)
{
    link_tkx("gfx/gfx003.tkx", {{101, picture(4, 2)}, {102, picture(2, 2)}});
    tile_set tiles({});
    auto first = tiles.get(3, 1);
    ASSERT_TRUE(first) << first.err().text();
    ASSERT_TRUE(fs::remove("gfx/gfx003.tkx"));
    const uint64_t after_first = tiles.memory_used();
    EXPECT_GT(after_first, 0u);

    EXPECT_EQ(*tiles.get(3, 1), *first);
    EXPECT_EQ(tiles.memory_used(), after_first) << "a tile asked for again is not made again";
    auto second = tiles.get(3, 2);
    ASSERT_TRUE(second) << second.err().text();
    EXPECT_NE(*second, *first);
    EXPECT_EQ((*second)->width(), 2);
    EXPECT_EQ(*tiles.get(3, 2), *second);
    auto blank = tiles.get(3, 0);
    ASSERT_TRUE(blank) << blank.err().text();
    EXPECT_EQ(*tiles.get(3, 0), *blank);
    const uint64_t held = tiles.memory_used();
    EXPECT_GT(held, after_first);
    EXPECT_EQ(*tiles.get(3, 1), *first);
    EXPECT_EQ(tiles.memory_used(), held);
}

// Each set reads the libraries for itself.
TEST_F(tile_set_test, sets_share_nothing)
{
    link_tkx("gfx/gfx003.tkx", {{101, picture(4, 2)}});
    tile_set one({});
    const tile* from_one = tile_of(one, 3, 1);
    ASSERT_TRUE(fs::remove("gfx/gfx003.tkx"));
    tile_set two({});
    EXPECT_EQ(refusal_of(two, 3, 1).what, "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx003.tkx");
    EXPECT_EQ(tile_of(one, 3, 1), from_one);
    EXPECT_EQ(two.memory_used(), 0u);
}

TEST_F(tile_set_test, blank_tile_opens_the_library_but_not_resource_100)
{
    link_tkx("gfx/gfx007.tkx", {{100, picture(3, 3, 0xFFFFFF)}});
    tile_set tiles(at_depth(32));
    BITMAP* blank = bitmap_of(tiles, 7, 0);
    ASSERT_TRUE(blank);
    ASSERT_EQ(blank->w, 64);
    ASSERT_EQ(blank->h, 32);
    EXPECT_EQ(bitmap_color_depth(blank), 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(getpixel(blank, x, y), 0) << "not keyed, not taken from a resource";
    // The blank's request read the library: resource 100, reached by id 65536, still loads without the file.
    ASSERT_TRUE(fs::remove("gfx/gfx007.tkx"));
    BITMAP* hundred = bitmap_of(tiles, 7, 65536);
    ASSERT_TRUE(hundred);
    EXPECT_EQ(hundred->w, 3);
    EXPECT_EQ(getpixel(hundred, 1, 1), makecol32(255, 255, 255));
}

TEST_F(tile_set_test, resource_id_is_tile_id_plus_100_in_16_bits)
{
    link_tkx("gfx/gfx003.tkx", {{101, picture(1, 2)}, {1, picture(3, 4)}, {99, picture(5, 6)}, {65535, picture(7, 8)}});
    tile_set tiles({});
    const struct {
        int32_t id;
        int w, h;
    } cases[] = {{1, 1, 2}, {65437, 3, 4}, {-1, 5, 6}, {65435, 7, 8}, {-101, 7, 8}, {INT32_MAX, 5, 6}};
    for (const auto& c : cases) {
        BITMAP* tile = bitmap_of(tiles, 3, c.id);
        ASSERT_TRUE(tile) << c.id;
        EXPECT_EQ(tile->w, c.w) << c.id;
        EXPECT_EQ(tile->h, c.h) << c.id;
    }
}

// Nothing of a failed request is kept: once the library is there, the same request succeeds.
TEST_F(tile_set_test, missing_library_refuses_even_the_blank_tile)
{
    tile_set tiles({});
    const util::error blank = refusal_of(tiles, 3, 0);
    EXPECT_EQ(blank.what, "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx003.tkx");
    EXPECT_EQ(blank.text(), "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx003.tkx\nno such file; looked in ." PATH_SEP "gfx" PATH_SEP);
    EXPECT_EQ(refusal_of(tiles, 1234, 5).text(),
              "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx123.tkx\nno such file; looked in ." PATH_SEP "gfx" PATH_SEP);
    EXPECT_EQ(tiles.memory_used(), 0u);
    link_tkx("gfx/gfx003.tkx", {{101, picture(4, 2)}});
    EXPECT_TRUE(bitmap_of(tiles, 3, 0));
}

TEST_F(tile_set_test, file_that_is_no_pe_image_is_no_library)
{
    std::ofstream("gfx/gfx004.tkx") << "MZ but nothing more";
    tile_set tiles({});
    EXPECT_EQ(refusal_of(tiles, 4, 1).text(), "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx004.tkx\nno DOS header");
    EXPECT_EQ(tiles.memory_used(), 0u);
}

// The reader's reason reaches the message: a resource directory that loops back to itself.
TEST_F(tile_set_test, library_whose_resource_tree_loops_gives_the_reason_on_the_second_line)
{
    link_tkx("gfx/gfx004.tkx", {{101, picture(4, 2)}});
    std::vector<uint8_t> bytes = file_bytes("gfx/gfx004.tkx");
    const size_t root = resource_root(bytes);
    // The first entry of the root names the root itself as its subdirectory.
    const size_t target = root + 16 + 4;
    ASSERT_NE(get32(bytes, target) & 0x80000000u, 0u) << "the first root entry must be a directory";
    for (int i = 0; i < 4; ++i)
        bytes.at(target + i) = i == 3 ? 0x80 : 0;
    write_file("gfx/gfx004.tkx", bytes);

    tile_set tiles({});
    for (int32_t id : {1, 0}) {
        const util::error e = refusal_of(tiles, 4, id);
        EXPECT_EQ(e.what, "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx004.tkx");
        EXPECT_EQ(e.why, "resource directory refers back to itself or an ancestor");
        EXPECT_EQ(e.text(), "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx004.tkx\n"
                            "resource directory refers back to itself or an ancestor");
    }
}

TEST_F(tile_set_test, library_too_big_to_hold_is_no_library)
{
    std::ofstream("gfx/gfx003.tkx", std::ios::binary) << "MZ";
    fs::resize_file("gfx/gfx003.tkx", huge_file_size);
    fs::create_directory("gfx/gfx004.tkx");
    tile_set tiles({});
    EXPECT_EQ(refusal_of(tiles, 3, 0).text(),
              "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx003.tkx\nfile too big for a graphics library");
    // A folder of the library's name is there, but no library file.
    EXPECT_EQ(refusal_of(tiles, 4, 1).text(), "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx004.tkx\nnot a regular file");
    EXPECT_EQ(tiles.memory_used(), 0u);
}

// What stands in a library's place but is no regular file is refused at once by what it
// is, not as a file that is missing; a regular file in a later folder still comes first.
TEST_F(tile_set_test, library_that_is_no_regular_file_is_refused_as_such)
{
    fs::create_directories("elsewhere/gfx");
    link_tkx("elsewhere/gfx/gfx007.tkx", {{101, picture(4, 2)}});
    fs::create_directory("gfx/gfx003.tkx");
    fs::create_directory("gfx/GFX004.TKX");
#ifndef _WIN32
    fs::create_directory_symlink(fs::absolute("gfx/gfx003.tkx"), "gfx/gfx005.tkx");
    ASSERT_EQ(mkfifo("gfx/gfx006.tkx", 0600), 0);
    fs::create_symlink("/dev/zero", "gfx/gfx007.tkx");
    fs::create_symlink("/dev/null", "elsewhere/gfx/gfx004.tkx");
    fs::create_symlink("nowhere.tkx", "elsewhere/gfx/gfx005.tkx");
#endif
    tile_set_options o;
    o.folders = {".", "elsewhere"};
    tile_set tiles(o);
#ifdef _WIN32
    const int libraries[] = {3, 4};
#else
    const int libraries[] = {3, 4, 5, 6};
#endif
    for (int library : libraries) {
        SCOPED_TRACE(library);
        EXPECT_EQ(refusal_of(tiles, library, 1).text(), "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx00" +
                                                              std::to_string(library) + ".tkx\nnot a regular file");
    }
#ifndef _WIN32
    // The regular file beside the map is taken over the device in the working folder.
    EXPECT_TRUE(bitmap_of(tiles, 7, 1));
#endif
    EXPECT_EQ(refusal_of(tiles, 8, 1).text(),
              "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx008.tkx\nno such file; looked in ." PATH_SEP "gfx" PATH_SEP
              " and elsewhere" PATH_SEP "gfx" PATH_SEP);
}

TEST_F(tile_set_test, library_copied_in_capitals_is_found)
{
    fs::remove("gfx");
    fs::create_directory("GFX");
    link_tkx("GFX/GFX003.TKX", {{101, picture(4, 2)}});
    tile_set tiles({});
    BITMAP* tile = bitmap_of(tiles, 3, 1);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->w, 4);
    EXPECT_EQ(refusal_of(tiles, 5, 1).what, "Failed to load library: ." PATH_SEP "gfx" PATH_SEP "gfx005.tkx");
#ifdef _WIN32
    // The file system itself finds the name in any case, so the file is named as asked.
    EXPECT_EQ(refusal_of(tiles, 3, 2).why, "." PATH_SEP "gfx" PATH_SEP "gfx003.tkx has no bitmap resource 102");
#else
    // The reason names the file as found.
    EXPECT_EQ(refusal_of(tiles, 3, 2).why, "./GFX/GFX003.TKX has no bitmap resource 102");
#endif
}

TEST_F(tile_set_test, missing_resource_stores_nothing)
{
    link_tkx("gfx/gfx003.tkx", {{101, picture(4, 2)}});
    tile_set tiles({});
    EXPECT_EQ(refusal_of(tiles, 3, 2).text(), "Failed to load tile: 3/2\n." PATH_SEP "gfx" PATH_SEP "gfx003.tkx has no bitmap resource 102");
    EXPECT_EQ(refusal_of(tiles, 3, -7).text(), "Failed to load tile: 3/-7\n." PATH_SEP "gfx" PATH_SEP "gfx003.tkx has no bitmap resource 93");
    // Told apart from every other refusal: the library's own end of its tiles.
    EXPECT_EQ(tile_refusal_of(refusal_of(tiles, 3, 2)), tile_refusal::no_such_tile);
    EXPECT_NE(tile_refusal_of(refusal_of(tiles, 4, 1)), tile_refusal::no_such_tile);
    EXPECT_EQ(tiles.memory_used(), 0u);
    BITMAP* tile = bitmap_of(tiles, 3, 1);
    ASSERT_TRUE(tile) << "the library stays usable";
    EXPECT_EQ(tile->w, 4);
    EXPECT_EQ(refusal_of(tiles, 3, 2).what, "Failed to load tile: 3/2") << "asked again, refused again";
}

TEST_F(tile_set_test, resource_that_is_no_picture)
{
    // windres drops the first 14 bytes as the file header; the rest is not a DIB.
    std::ofstream("junk.bmp", std::ios::binary) << "BMxxxxxxxxxxxxjunkjunkjunk";
    link_tkx_files("gfx/gfx003.tkx", {{101, "junk.bmp"}});
    tile_set tiles({});
    const util::error e = refusal_of(tiles, 3, 1);
    EXPECT_EQ(e.what, "Failed to convert HBITMAP to BITMAP for tile 3/1");
    EXPECT_EQ(e.why, "unknown header size");  // "junk" read as the header size
    EXPECT_EQ(tiles.memory_used(), 0u);
}

// Folders are searched in order; the message names the library under the first.
TEST_F(tile_set_test, folders_are_searched_in_order)
{
    fs::create_directories("first/gfx");
    fs::create_directories("second/gfx");
    link_tkx("first/gfx/gfx003.tkx", {{101, picture(3, 1)}});
    link_tkx("second/gfx/gfx003.tkx", {{101, picture(5, 1)}});
    link_tkx("second/gfx/gfx004.tkx", {{101, picture(7, 1)}});
    tile_set_options options;
    options.folders = {dir.file("first"), dir.file("second")};
    tile_set tiles(options);
    BITMAP* from_first = bitmap_of(tiles, 3, 1);
    ASSERT_TRUE(from_first);
    EXPECT_EQ(from_first->w, 3);
    BITMAP* from_second = bitmap_of(tiles, 4, 1);
    ASSERT_TRUE(from_second);
    EXPECT_EQ(from_second->w, 7);
    EXPECT_EQ(refusal_of(tiles, 5, 1).text(),
              "Failed to load library: " + dir.file("first") + PATH_SEP "gfx" PATH_SEP "gfx005.tkx\nno such file; looked in " +
                  dir.file("first") + PATH_SEP "gfx" PATH_SEP " and " + dir.file("second") + PATH_SEP "gfx" PATH_SEP);
    EXPECT_EQ(refusal_of(tiles, 4, 2).why, dir.file("second") + PATH_SEP "gfx" PATH_SEP "gfx004.tkx has no bitmap resource 102");
}

// A damaged copy in an earlier folder is reported, not passed over for a later one.
TEST_F(tile_set_test, damaged_library_in_an_earlier_folder_is_not_skipped)
{
    fs::create_directories("first/gfx");
    fs::create_directories("second/gfx");
    std::ofstream("first/gfx/gfx003.tkx") << "MZ but nothing more";
    link_tkx("second/gfx/gfx003.tkx", {{101, picture(5, 1)}});
    tile_set_options options;
    options.folders = {dir.file("first"), dir.file("second")};
    tile_set tiles(options);
    EXPECT_EQ(refusal_of(tiles, 3, 1).text(),
              "Failed to load library: " + dir.file("first") + PATH_SEP "gfx" PATH_SEP "gfx003.tkx\nno DOS header");
}

// The keying sees the picture as decoded, before the copy into the tiles' depth: a colour
// that the copy rounds to black stays opaque black, and only the picture's own black is masked.
TEST_F(tile_set_test, near_black_that_the_copy_rounds_to_zero_stays_opaque)
{
    BITMAP* source = picture(2, 1);
    putpixel(source, 0, 0, makecol24(0, 0, 0));
    putpixel(source, 1, 0, makecol24(4, 2, 4));
    link_tkx("gfx/gfx003.tkx", {{101, source}});
    {
        for (int depth : {15, 16}) {
            SCOPED_TRACE(depth);
            ASSERT_EQ(makecol_depth(depth, 4, 2, 4), 0) << "the colour must round to black";
            start_allegro_headless(depth);
            tile_set tiles(at_depth(depth));
            BITMAP* tile = bitmap_of(tiles, 3, 1);
            ASSERT_TRUE(tile);
            ASSERT_EQ(bitmap_color_depth(tile), depth);
            EXPECT_EQ(getpixel(tile, 0, 0), makecol_depth(depth, 255, 0, 255));
            EXPECT_EQ(getpixel(tile, 1, 0), 0);
        }
    }
}

// A 2 x 1 picture of 16 bits in the 5-6-5 layout, pixels 0x0000 and 0x0001: the decoder keeps it
// at 16 bits, so the keying runs on a 16-bit picture before the copy converts it.
const unsigned char bmp565[] = {
    'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 66, 0, 0, 0,                          // file header
    40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 16, 0, 3, 0, 0, 0,            // 2 x 1, 16 bits, bit fields
    4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // sizes, resolution, colours
    0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0x00, 0, 0,                    // masks
    0x00, 0x00, 0x01, 0x00,                                                  // the row
};

struct colour_case {
    int depth;
    bool key;
};

void PrintTo(const colour_case& c, std::ostream* os)
{
    *os << "depth " << c.depth << (c.key ? ", keyed" : ", unkeyed");
}

class tile_colours : public tile_set_test, public ::testing::WithParamInterface<colour_case> {};

// Colours that every depth holds exactly, black among them.
const int colours[][3] = {{0, 0, 0}, {248, 0, 0}, {0, 248, 0}, {0, 0, 248}, {8, 8, 8}, {248, 248, 248}, {255, 0, 255}};

TEST_P(tile_colours, black_becomes_the_mask_and_every_other_colour_stays)
{
    const colour_case c = GetParam();
    BITMAP* source = picture(7, 2);
    for (int x = 0; x < 7; ++x) {
        putpixel(source, x, 0, makecol24(colours[x][0], colours[x][1], colours[x][2]));
        putpixel(source, x, 1, makecol24(colours[6 - x][0], colours[6 - x][1], colours[6 - x][2]));
    }
    {
        std::ofstream("565.bmp", std::ios::binary).write(reinterpret_cast<const char*>(bmp565), sizeof bmp565);
        temp_dir parts;
        std::string saved = parts.file("a.bmp");
        ASSERT_EQ(save_bmp(saved.c_str(), source, nullptr), 0);
        link_tkx_files("gfx/gfx003.tkx", {{101, saved}, {102, "565.bmp"}});
    }
    start_allegro_headless(c.depth);
    tile_set_options options = at_depth(c.depth);
    options.key = c.key;
    tile_set tiles(options);
    const int mask = makecol_depth(c.depth, 255, 0, 255);

    BITMAP* tile = bitmap_of(tiles, 3, 1);
    ASSERT_TRUE(tile);
    ASSERT_EQ(bitmap_color_depth(tile), c.depth);
    ASSERT_EQ(tile->w, 7);
    ASSERT_EQ(tile->h, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x) {
            const int* rgb = colours[y == 0 ? x : 6 - x];
            bool black = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
            int expected = black && c.key ? mask : makecol_depth(c.depth, rgb[0], rgb[1], rgb[2]);
            EXPECT_EQ(getpixel(tile, x, y), expected) << x << "," << y;
        }

    BITMAP* tile565 = bitmap_of(tiles, 3, 2);
    ASSERT_TRUE(tile565);
    EXPECT_EQ(getpixel(tile565, 0, 0), c.key ? mask : 0);
    // Blue 1 of 31, widened as Allegro widens five bits.
    EXPECT_EQ(getpixel(tile565, 1, 0), makecol_depth(c.depth, 0, 0, 8));
    EXPECT_NE(getpixel(tile565, 1, 0), mask);
}

INSTANTIATE_TEST_SUITE_P(depths, tile_colours,
                         ::testing::Values(colour_case{15, true}, colour_case{16, true}, colour_case{24, true},
                                           colour_case{32, true}, colour_case{32, false}, colour_case{16, false},
                                           colour_case{24, false}),
                         [](const auto& info) {
                             return "depth" + std::to_string(info.param.depth) +
                                    (info.param.key ? "_keyed" : "_unkeyed");
                         });

} // namespace
