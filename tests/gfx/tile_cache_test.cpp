// get_tile over real libraries linked into ./gfx of a scratch working directory.
#include "gfx/tile_cache.h"

#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/settings.h"
#include "gfx/pe.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

namespace fs = std::filesystem;

int factory_calls = 0;
BITMAP* counting_factory(int w, int h)
{
    ++factory_calls;
    return create_bitmap(w, h);
}
BITMAP* failing_factory(int, int) { return nullptr; }

class tile_cache_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_allegro_headless(32);
        saved_settings = settings;
        saved_factory = bitmap_factory;
        saved_dir = fs::current_path();
        fs::current_path(dir.path());
        fs::create_directory("gfx");
        reset_tile_cache();
    }
    void TearDown() override
    {
        reset_tile_cache();
        for (BITMAP* b : pictures)
            destroy_bitmap(b);
        fs::current_path(saved_dir);
        bitmap_factory = saved_factory;
        settings = saved_settings;
    }
    // A 24-bit picture of one colour, freed with the test.
    BITMAP* picture(int w, int h, int color = 0x102030)
    {
        BITMAP* b = create_bitmap_ex(24, w, h);
        clear_to_color(b, color);
        pictures.push_back(b);
        return b;
    }
    temp_dir dir;
    fs::path saved_dir;
    settings_t saved_settings;
    bitmap_factory_fn saved_factory = nullptr;
    std::vector<BITMAP*> pictures;
};

TEST_F(tile_cache_test, same_pointer_again_without_reading_the_file_again)
{
    link_tkx("gfx/gfx003.tkx", {{101, picture(4, 2)}, {102, picture(2, 2)}});
    int opened = pe_files_opened;
    BITMAP* first = get_tile(3, 1);
    EXPECT_EQ(get_tile(3, 1), first);
    BITMAP* second = get_tile(3, 2);
    EXPECT_NE(second, first);
    EXPECT_EQ(get_tile(3, 2), second);
    EXPECT_EQ(get_tile(3, 0), get_tile(3, 0));
    EXPECT_EQ(pe_files_opened, opened + 1);
    ASSERT_EQ(tile_cache.size(), 1u);
    EXPECT_EQ(tile_cache.at(3).tile_bitmaps.size(), 3u);
}

TEST_F(tile_cache_test, blank_tile_opens_the_library_but_not_resource_100)
{
    link_tkx("gfx/gfx007.tkx", {{100, picture(3, 3, 0xFFFFFF)}});
    int opened = pe_files_opened;
    factory_calls = 0;
    bitmap_factory = counting_factory;
    BITMAP* blank = get_tile(7, 0);
    EXPECT_EQ(pe_files_opened, opened + 1);
    EXPECT_EQ(factory_calls, 1);
    EXPECT_EQ(tile_cache.count(7), 1u);
    ASSERT_EQ(blank->w, 64);
    ASSERT_EQ(blank->h, 32);
    EXPECT_EQ(bitmap_color_depth(blank), 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(getpixel(blank, x, y), 0) << "not keyed, not taken from a resource";
}

TEST_F(tile_cache_test, resource_id_is_tile_id_plus_100_in_16_bits)
{
    link_tkx("gfx/gfx003.tkx", {{101, picture(1, 2)}, {1, picture(3, 4)}, {99, picture(5, 6)}, {65535, picture(7, 8)}});
    const struct {
        int32_t id;
        int w, h;
    } cases[] = {{1, 1, 2}, {65437, 3, 4}, {-1, 5, 6}, {65435, 7, 8}, {-101, 7, 8}, {INT32_MAX, 5, 6}};
    for (const auto& c : cases) {
        BITMAP* tile = get_tile(3, c.id);
        EXPECT_EQ(tile->w, c.w) << c.id;
        EXPECT_EQ(tile->h, c.h) << c.id;
    }
}

TEST_F(tile_cache_test, missing_library_ends_even_the_blank_tile)
{
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(3, 0)), "Failed to load library: ./gfx/gfx003.tkx");
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(1234, 5)), "Failed to load library: ./gfx/gfx123.tkx");
    EXPECT_TRUE(tile_cache.empty());
}

TEST_F(tile_cache_test, file_that_is_no_pe_image_is_no_library)
{
    std::ofstream("gfx/gfx004.tkx") << "MZ but nothing more";
    int opened = pe_files_opened;
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(4, 1)), "Failed to load library: ./gfx/gfx004.tkx");
    EXPECT_EQ(pe_files_opened, opened + 1);
    EXPECT_TRUE(tile_cache.empty());
}

TEST_F(tile_cache_test, library_too_big_to_hold_is_no_library)
{
    std::ofstream("gfx/gfx003.tkx", std::ios::binary) << "MZ";
    ASSERT_EQ(truncate("gfx/gfx003.tkx", off_t{4} << 40), 0) << std::strerror(errno);
    fs::create_directory("gfx/gfx004.tkx");
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(3, 0)), "Failed to load library: ./gfx/gfx003.tkx");
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(4, 1)), "Failed to load library: ./gfx/gfx004.tkx");
    EXPECT_TRUE(tile_cache.empty());
}

TEST_F(tile_cache_test, library_copied_in_capitals_is_found)
{
    fs::remove("gfx");
    fs::create_directory("GFX");
    link_tkx("GFX/GFX003.TKX", {{101, picture(4, 2)}});
    EXPECT_EQ(get_tile(3, 1)->w, 4);
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(5, 1)), "Failed to load library: ./gfx/gfx005.tkx");
}

TEST_F(tile_cache_test, missing_resource_stores_nothing)
{
    link_tkx("gfx/gfx003.tkx", {{101, picture(4, 2)}});
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(3, 2)), "Failed to load tile: 3/2");
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(3, -7)), "Failed to load tile: 3/-7");
    EXPECT_EQ(tile_cache.at(3).tile_bitmaps.size(), 0u);
    EXPECT_EQ(get_tile(3, 1)->w, 4) << "the library stays usable";
}

TEST_F(tile_cache_test, resource_that_is_no_picture)
{
    // windres drops the first 14 bytes as the file header; the rest is not a DIB.
    std::ofstream("junk.bmp", std::ios::binary) << "BMxxxxxxxxxxxxjunkjunkjunk";
    link_tkx_files("gfx/gfx003.tkx", {{101, "junk.bmp"}});
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(3, 1)), "Failed to convert HBITMAP to BITMAP for tile 3/1");
    EXPECT_EQ(tile_cache.at(3).tile_bitmaps.size(), 0u);
}

TEST_F(tile_cache_test, factory_without_memory)
{
    link_tkx("gfx/gfx003.tkx", {{101, picture(4, 2)}});
    bitmap_factory = failing_factory;
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(3, 0)), "Could not allocate memory for tile 3/0");
    EXPECT_EQ(FATAL_MESSAGE_OF(get_tile(3, 1)), "Could not allocate memory for tile 3/1");
    EXPECT_EQ(tile_cache.at(3).tile_bitmaps.size(), 0u);
}

TEST_F(tile_cache_test, final_tile_comes_from_the_factory)
{
    link_tkx("gfx/gfx003.tkx", {{101, picture(4, 2)}});
    factory_calls = 0;
    bitmap_factory = counting_factory;
    get_tile(3, 1);
    EXPECT_EQ(factory_calls, 1);
}

// The keying sees the picture as decoded, before the copy into the screen's depth: a colour
// that the copy rounds to black stays opaque black, and only the picture's own black is masked.
TEST_F(tile_cache_test, near_black_that_the_copy_rounds_to_zero_stays_opaque)
{
    BITMAP* source = picture(2, 1);
    putpixel(source, 0, 0, makecol24(0, 0, 0));
    putpixel(source, 1, 0, makecol24(4, 2, 4));
    link_tkx("gfx/gfx003.tkx", {{101, source}});
    settings.depth = 0;
    for (bool safe : {true, false}) {
        settings.safe_pixel_funcs = safe;
        for (int depth : {15, 16}) {
            SCOPED_TRACE(std::to_string(depth) + (safe ? " safe" : " direct"));
            ASSERT_EQ(makecol_depth(depth, 4, 2, 4), 0) << "the colour must round to black";
            reset_tile_cache();
            start_allegro_headless(depth);
            BITMAP* tile = get_tile(3, 1);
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
    int screen_depth;
    bool safe;
    int depth_setting;
};

class tile_colours : public tile_cache_test, public ::testing::WithParamInterface<colour_case> {};

// Colours that every depth holds exactly, black among them.
const int colours[][3] = {{0, 0, 0}, {248, 0, 0}, {0, 248, 0}, {0, 0, 248}, {8, 8, 8}, {248, 248, 248}, {255, 0, 255}};

TEST_P(tile_colours, black_becomes_the_mask_and_every_other_colour_stays)
{
    const colour_case c = GetParam();
    settings.safe_pixel_funcs = c.safe;
    settings.depth = c.depth_setting;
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
    start_allegro_headless(c.screen_depth);
    const bool keyed = c.depth_setting != 8;
    const int mask = makecol_depth(c.screen_depth, 255, 0, 255);

    BITMAP* tile = get_tile(3, 1);
    ASSERT_EQ(bitmap_color_depth(tile), c.screen_depth);
    ASSERT_EQ(tile->w, 7);
    ASSERT_EQ(tile->h, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x) {
            const int* rgb = colours[y == 0 ? x : 6 - x];
            bool black = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
            int expected = black && keyed ? mask
                                          : makecol_depth(c.screen_depth, rgb[0], rgb[1], rgb[2]);
            EXPECT_EQ(getpixel(tile, x, y), expected) << x << "," << y;
        }

    BITMAP* tile565 = get_tile(3, 2);
    EXPECT_EQ(getpixel(tile565, 0, 0), keyed ? mask : 0);
    // Blue 1 of 31, widened as Allegro widens five bits.
    EXPECT_EQ(getpixel(tile565, 1, 0), makecol_depth(c.screen_depth, 0, 0, 8));
    EXPECT_NE(getpixel(tile565, 1, 0), mask);
}

INSTANTIATE_TEST_SUITE_P(depths, tile_colours,
                         ::testing::Values(colour_case{15, true, 0}, colour_case{15, false, 0},
                                           colour_case{16, true, 0}, colour_case{16, false, 16},
                                           colour_case{24, true, 0}, colour_case{24, false, 24},
                                           colour_case{32, true, 32}, colour_case{32, false, 0},
                                           colour_case{32, true, 8}, colour_case{16, false, 8}),
                         [](const auto& info) {
                             return "screen" + std::to_string(info.param.screen_depth) +
                                    (info.param.safe ? "_safe" : "_direct") + "_setting" +
                                    std::to_string(info.param.depth_setting);
                         });

} // namespace
