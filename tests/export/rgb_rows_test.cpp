// Bitmap rows to R,G,B bytes, compared with what Allegro's own save_bmp writes for the
// same bitmap, at every depth.
#include "render/rgb_rows.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

std::uint32_t le(const std::string& b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

// The pixels of a BMP that save_bmp wrote (24-bit, or 8-bit with a palette), as R,G,B
// rows from the top.
std::vector<std::uint8_t> bmp_as_rgb(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::uint32_t offset = le(b, 10, 4);
    const int w = static_cast<int>(le(b, 18, 4));
    const int h = static_cast<int>(le(b, 22, 4));
    const int bpp = static_cast<int>(le(b, 28, 2));
    const std::size_t stride = (static_cast<std::size_t>(w) * (bpp / 8) + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < h; ++y) {
        const std::size_t row = offset + stride * static_cast<std::size_t>(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            std::size_t p = row + static_cast<std::size_t>(x) * 3;
            if (bpp == 8)
                p = 54 + 4 * static_cast<unsigned char>(b.at(row + x));
            rgb.push_back(static_cast<std::uint8_t>(b.at(p + 2)));
            rgb.push_back(static_cast<std::uint8_t>(b.at(p + 1)));
            rgb.push_back(static_cast<std::uint8_t>(b.at(p)));
        }
    }
    return rgb;
}

TEST(rgb_rows_test, every_depth_gives_the_colours_save_bmp_writes)
{
    start_allegro_headless(32);
    temp_dir dir;
    std::mt19937 random(7);
    PALETTE pal;
    for (int i = 0; i < 256; ++i)
        pal[i] = RGB{static_cast<unsigned char>(random() % 64), static_cast<unsigned char>(random() % 64),
                     static_cast<unsigned char>(random() % 64), 0};
    for (int depth : {8, 15, 16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << depth << " bits");
        // 256 x 256 pixels: at 15 and 16 bits every pixel value once.
        BITMAP* bmp = create_bitmap_ex(depth, 256, 256);
        ASSERT_NE(bmp, nullptr);
        const int bytes = (depth + 7) / 8;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                std::uint32_t v = depth == 8 ? random() & 255 : (depth <= 16 ? y * 256 + x : random());
                std::memcpy(bmp->line[y] + x * bytes, &v, static_cast<std::size_t>(bytes));
            }
        const std::string path = dir.file("ref.bmp");
        ASSERT_EQ(save_bmp(path.c_str(), bmp, pal), 0);
        const std::vector<std::uint8_t> expected = bmp_as_rgb(path);

        const rgb_rows rows(depth, pal);
        std::vector<std::uint8_t> got(256 * 256 * 3, 0xEE);
        // In two calls of uneven size, to catch a wrong row offset.
        rows.convert(bmp, 0, 100, got.data());
        rows.convert(bmp, 100, 156, got.data() + 100 * 256 * 3);
        EXPECT_TRUE(got == expected);
        destroy_bitmap(bmp);
    }
}

TEST(rgb_rows_test, eight_bits_without_a_palette_use_the_one_in_use)
{
    start_allegro_headless(8);
    PALETTE pal;
    for (int i = 0; i < 256; ++i)
        pal[i] = RGB{static_cast<unsigned char>(i % 64), static_cast<unsigned char>(63 - i % 64),
                     static_cast<unsigned char>(i / 4), 0};
    set_palette(pal);
    const rgb_rows rows(8);
    const std::uint8_t indices[3] = {0, 63, 255};
    std::uint8_t out[9];
    rows.convert(indices, 3, out);
    const std::uint8_t expected[9] = {0, 255, 0, 255, 0, 60, 255, 0, 255};
    EXPECT_EQ(std::memcmp(out, expected, 9), 0);
    set_color_depth(32);
}

} // namespace
