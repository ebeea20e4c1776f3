// The exporter's BMP files against Allegro's save_bmp, byte for byte, and its failure on a full disk.
#include "export/export_picture.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/image_bitmap.h"
#include "tests/support/test_pool.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

struct bmp_case {
    int depth;
    int width;
    int height;
};

void PrintTo(const bmp_case& c, std::ostream* os)
{
    *os << c.width << " x " << c.height << " at " << c.depth << " bits";
}

// Every pixel random, so that a byte-order or channel mix-up shows in some pixel.
BITMAP* random_bitmap(int depth, int width, int height, std::mt19937& rng)
{
    BITMAP* bmp = create_bitmap_ex(depth, width, height);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int c = depth == 8 ? byte(rng) : makecol_depth(depth, byte(rng), byte(rng), byte(rng));
            putpixel(bmp, x, y, c);
        }
    return bmp;
}

void random_palette(PALETTE pal, std::mt19937& rng)
{
    std::uniform_int_distribution<int> component(0, 63);
    for (int i = 0; i < 256; ++i) {
        pal[i].r = static_cast<unsigned char>(component(rng));
        pal[i].g = static_cast<unsigned char>(component(rng));
        pal[i].b = static_cast<unsigned char>(component(rng));
        pal[i].filler = 0;
    }
}

std::vector<unsigned char> exported_bytes(BITMAP* bmp, const RGB* pal, const std::string& name)
{
    const temp_dir dir;
    const std::string path = dir.file(name);
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (!out)
        return {};
    // The bitmap's pixels in Allegro's format now; at 8 bits the palette given, else the one in use.
    gfx::pixel_format f = allegro_format(bitmap_color_depth(bmp));
    if (pal && f.depth == 8) {
        auto p = std::make_shared<gfx::palette>();
        for (int i = 0; i < 256; ++i)
            (*p)[static_cast<size_t>(i)] = gfx::palette_entry{pal[i].r, pal[i].g, pal[i].b};
        f.colours = p;
    }
    export_options options;
    options.pixels = f;
    // Bands of a few rows, so that the large cases cross many band seams.
    options.band_bytes = 64 << 10;
    const util::result<void> written = export_image(to_image(bmp), options, test_pool(), out);
    EXPECT_TRUE(written) << (written ? "" : written.err().text());
    std::fclose(out);
    return file_bytes(path);
}

std::vector<unsigned char> save_bmp_bytes(BITMAP* bmp, const RGB* pal, const std::string& name)
{
    const temp_dir dir;
    const std::string path = dir.file(name);
    EXPECT_EQ(save_bmp(path.c_str(), bmp, pal), 0);
    return file_bytes(path);
}

class bmp_export_matches_save_bmp : public testing::TestWithParam<bmp_case> {};

TEST_P(bmp_export_matches_save_bmp, same_bytes)
{
    const bmp_case c = GetParam();
    start_allegro_headless(c.depth);
    std::mt19937 rng(static_cast<unsigned>(c.depth * 10007 + c.width * 101 + c.height));
    PALETTE pal;
    random_palette(pal, rng);
    BITMAP* bmp = random_bitmap(c.depth, c.width, c.height, rng);
    const auto ours = exported_bytes(bmp, pal, "ours.bmp");
    const auto theirs = save_bmp_bytes(bmp, pal, "theirs.bmp");
    destroy_bitmap(bmp);
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], theirs[i]) << "first difference at byte " << i;
}

std::vector<bmp_case> all_cases()
{
    // Widths 1, 2, 3, 5 and 7 leave each possible amount of row padding at 8 and 24 bits;
    // height 1 is a single row; 1101 x 1000 spans several blocks of rows, the last one part full.
    const int sizes[][2] = {{1, 1}, {1, 4}, {2, 3}, {3, 1}, {4, 4}, {5, 2}, {7, 9}, {13, 1}, {64, 32}, {640, 480}, {1, 1700}, {1101, 1000}};
    std::vector<bmp_case> cases;
    for (int depth : {8, 15, 16, 24, 32})
        for (const auto& s : sizes)
            cases.push_back({depth, s[0], s[1]});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(depths_and_sizes, bmp_export_matches_save_bmp, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<bmp_case>& info) {
                             return "depth" + std::to_string(info.param.depth) + "_" +
                                    std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(bmp_export, null_palette_uses_the_palette_in_use)
{
    start_allegro_headless(8);
    std::mt19937 rng(7);
    PALETTE pal;
    random_palette(pal, rng);
    set_palette(pal);
    BITMAP* bmp = random_bitmap(8, 5, 3, rng);
    const auto ours = exported_bytes(bmp, nullptr, "ours_null.bmp");
    const auto theirs = save_bmp_bytes(bmp, pal, "theirs_null.bmp");
    destroy_bitmap(bmp);
    EXPECT_EQ(ours, theirs);
}

TEST(bmp_export, palette_components_above_63_are_written_as_full_intensity)
{
    start_allegro_headless(8);
    PALETTE pal;
    for (int i = 0; i < 256; ++i)
        pal[i] = RGB{static_cast<unsigned char>(i), 63, 0, 0};
    BITMAP* bmp = create_bitmap_ex(8, 1, 1);
    clear_to_color(bmp, 0);
    const auto ours = exported_bytes(bmp, pal, "ours_range.bmp");
    destroy_bitmap(bmp);
    ASSERT_EQ(ours.size(), 54u + 1024u + 4u);
    for (int i = 0; i < 256; ++i) {
        const unsigned char red = ours[54 + 4 * i + 2];
        EXPECT_EQ(red, i >= 63 ? 255 : _rgb_scale_6[i]) << "entry " << i;
    }
}

TEST(bmp_export, sub_bitmap_writes_only_its_own_area)
{
    start_allegro_headless(16);
    std::mt19937 rng(11);
    BITMAP* parent = random_bitmap(16, 40, 30, rng);
    BITMAP* sub = create_sub_bitmap(parent, 7, 5, 11, 9);
    const auto ours = exported_bytes(sub, nullptr, "ours_sub.bmp");
    const auto theirs = save_bmp_bytes(sub, nullptr, "theirs_sub.bmp");
    destroy_bitmap(sub);
    destroy_bitmap(parent);
    EXPECT_EQ(ours, theirs);
}

TEST(bmp_export, full_device_fails_as_a_write_with_the_reason)
{
    start_allegro_headless(24);
    std::mt19937 rng(3);
    // One row; and bands of rows still queued when the first write fails.
    for (const auto& s : {std::pair{1, 1}, std::pair{1000, 2000}}) {
        BITMAP* bmp = random_bitmap(24, s.first, s.second, rng);
        FILE* out = std::fopen("/dev/full", "wb");
        ASSERT_NE(out, nullptr);
        export_options options;
        options.pixels = allegro_format(24);
        const util::result<void> written = export_image(to_image(bmp), options, test_pool(), out);
        ASSERT_FALSE(written) << s.first << "x" << s.second;
        // Told as the output's failure, also when another thread wrote.
        EXPECT_EQ(written.err().kind, util::error_kind::output_failed) << s.first << "x" << s.second;
        EXPECT_EQ(written.err().why, "No space left on device") << s.first << "x" << s.second;
        std::fclose(out);
        destroy_bitmap(bmp);
    }
}

} // namespace
