// Colours of pixels against Allegro itself, at every depth and in two layouts (the one
// Allegro has without a screen, and the one an X11 screen mode sets): rows to R,G,B
// bytes and BMP rows against what save_bmp writes, pixels made from components against
// makecol, the palette search against bestfit_color, and the conversion between depths
// against blit.
#include "gfx/colour.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

// Sets Allegro's layout globals for a test and puts the old ones back after it.
class layout_scope {
public:
    explicit layout_scope(bool x11)
    {
        saved_ = allegro_format(32).layout;
        if (x11)
            set({10, 5, 0, 11, 5, 0, 16, 8, 0, 16, 8, 0, 24});
    }
    ~layout_scope() { set(saved_); }
    static void set(const gfx::colour_layout& l)
    {
        _rgb_r_shift_15 = l.r15;
        _rgb_g_shift_15 = l.g15;
        _rgb_b_shift_15 = l.b15;
        _rgb_r_shift_16 = l.r16;
        _rgb_g_shift_16 = l.g16;
        _rgb_b_shift_16 = l.b16;
        _rgb_r_shift_24 = l.r24;
        _rgb_g_shift_24 = l.g24;
        _rgb_b_shift_24 = l.b24;
        _rgb_r_shift_32 = l.r32;
        _rgb_g_shift_32 = l.g32;
        _rgb_b_shift_32 = l.b32;
        _rgb_a_shift_32 = l.a32;
    }

private:
    gfx::colour_layout saved_;
};

const char* layout_name(bool x11)
{
    return x11 ? "X11 layout" : "Allegro's own layout";
}

std::shared_ptr<const gfx::palette> ours(const PALETTE pal)
{
    auto p = std::make_shared<gfx::palette>();
    for (int i = 0; i < 256; ++i)
        (*p)[static_cast<size_t>(i)] = gfx::palette_entry{pal[i].r, pal[i].g, pal[i].b};
    return p;
}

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

TEST(colour_rows_test, every_depth_gives_the_colours_save_bmp_writes)
{
    start_allegro_headless(32);
    temp_dir dir;
    std::mt19937 random(7);
    PALETTE pal;
    for (int i = 0; i < 256; ++i)
        pal[i] = RGB{static_cast<unsigned char>(random() % 64), static_cast<unsigned char>(random() % 64),
                     static_cast<unsigned char>(random() % 64), 0};
    for (bool x11 : {false, true})
    for (int depth : {8, 15, 16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << depth << " bits, " << layout_name(x11));
        const layout_scope layout(x11);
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

        gfx::pixel_format f = allegro_format(depth);
        f.colours = ours(pal);
        const gfx::colour_rows rows(f);
        const gfx::image picture = to_image(bmp);
        std::vector<std::uint8_t> got(256 * 256 * 3, 0xEE);
        // In two calls of uneven size, to catch a wrong row offset.
        rows.to_rgb(picture.view().sub(gfx::rect{0, 0, 256, 100}), got.data());
        rows.to_rgb(picture.view().sub(gfx::rect{0, 100, 256, 156}), got.data() + 100 * 256 * 3);
        EXPECT_TRUE(got == expected);

        // BMP rows: the bytes save_bmp writes after its header, row padding untouched.
        std::ifstream in(path, std::ios::binary);
        const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::size_t offset = le(file, 10, 4);
        const std::size_t stride = depth == 8 ? 256 : 256 * 3;
        std::vector<std::uint8_t> row(stride + 4, 0xAB);
        for (int y = 0; y < 256; ++y) {
            rows.to_bmp(picture.view().row(y), 256, row.data());
            ASSERT_EQ(std::memcmp(row.data(), file.data() + offset + stride * static_cast<std::size_t>(255 - y), stride), 0)
                << "row " << y;
            ASSERT_EQ(row[stride], 0xAB) << "the padding is left alone";
        }
        destroy_bitmap(bmp);
    }
}

// Components to pixels and back, as makecol_depth and getr_depth do, in both layouts.
TEST(colour_rows_test, pixels_from_components_and_back_are_allegros)
{
    start_allegro_headless(32);
    PALETTE pal;
    generate_332_palette(pal);
    set_palette(pal);
    for (bool x11 : {false, true}) {
        const layout_scope layout(x11);
        for (int depth : {8, 15, 16, 24, 32}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, " << layout_name(x11));
            const gfx::pixel_format f = allegro_format(depth);
            for (int r = 0; r < 256; r += 5)
                for (int g = 0; g < 256; g += 3)
                    for (int b = 0; b < 256; b += 7)
                        ASSERT_EQ(gfx::make_colour(f, r, g, b), static_cast<uint32_t>(makecol_depth(depth, r, g, b)))
                            << r << "," << g << "," << b;
            std::vector<uint8_t> rgb(3 * 4096), made(4 * 4096);
            for (int i = 0; i < 4096; ++i) {
                rgb[3 * static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
                rgb[3 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(i >> 4);
                rgb[3 * static_cast<size_t>(i) + 2] = static_cast<uint8_t>(i * 13);
            }
            gfx::colour_rows(f).from_rgb(rgb.data(), 4096, made.data());
            const gfx::image_view row(made.data(), 4096, 1, depth, 4 * 4096);
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ(row.get(i, 0), static_cast<uint32_t>(makecol_depth(depth, rgb[3 * i], rgb[3 * i + 1],
                                                                             rgb[3 * i + 2])))
                    << i;
            const uint32_t values = depth == 8 ? 256 : depth <= 16 ? 65536 : 1 << 24;
            for (uint32_t c = 0; c < values; c += depth <= 16 ? 1 : 97) {
                const gfx::rgb8 p = gfx::colour_parts(f, c);
                ASSERT_EQ(p.r, getr_depth(depth, static_cast<int>(c))) << c;
                ASSERT_EQ(p.g, getg_depth(depth, static_cast<int>(c))) << c;
                ASSERT_EQ(p.b, getb_depth(depth, static_cast<int>(c))) << c;
            }
        }
        for (int a : {0, 1, 128, 255})
            EXPECT_EQ(gfx::make_colour32(allegro_format(32).layout, 10, 20, 30, a),
                      static_cast<uint32_t>(makeacol32(10, 20, 30, a)));
    }
}

// Every 6-bit colour's closest entry, in the 3-3-2 palette and in a random one.
TEST(colour_rows_test, palette_search_is_bestfit_color)
{
    start_allegro_headless(32);
    PALETTE generated;
    generate_332_palette(generated);
    generated[0].r = generated[0].g = generated[0].b = 0;
    EXPECT_EQ(*ours(generated), gfx::palette_332()) << "the viewer's palette: Allegro's 3-3-2, entry 0 black";
    PALETTE random_pal;
    std::mt19937 random(3);
    for (int i = 0; i < 256; ++i)
        random_pal[i] = RGB{static_cast<unsigned char>(random() % 64), static_cast<unsigned char>(random() % 64),
                            static_cast<unsigned char>(random() % 64), 0};
    for (const RGB* pal : {static_cast<const RGB*>(generated), static_cast<const RGB*>(random_pal)}) {
        const auto p = ours(pal);
        for (int r = 0; r < 64; ++r)
            for (int g = 0; g < 64; ++g)
                for (int b = 0; b < 64; ++b)
                    ASSERT_EQ(gfx::bestfit_colour(*p, r, g, b), bestfit_color(pal, r, g, b)) << r << "," << g << "," << b;
    }
}

// A picture at each depth the decoder makes, converted to every depth a tile set draws
// at: the pixels Allegro's blit between depths gives, mask colours and all.
TEST(colour_rows_test, conversion_between_depths_is_allegros_blit)
{
    start_allegro_headless(32);
    PALETTE pal;
    generate_332_palette(pal);
    pal[0].r = pal[0].g = pal[0].b = 0;
    set_palette(pal);
    std::mt19937 random(11);
    for (bool x11 : {false, true}) {
        const layout_scope layout(x11);
        for (int from : {15, 16, 24, 32})
            for (int to : {8, 15, 16, 24, 32}) {
                SCOPED_TRACE(testing::Message() << from << " to " << to << " bits, " << layout_name(x11));
                BITMAP* src = create_bitmap_ex(from, 300, 40);
                ASSERT_NE(src, nullptr);
                for (int y = 0; y < src->h; ++y)
                    for (int x = 0; x < src->w; ++x) {
                        const uint32_t v = static_cast<uint32_t>(random());
                        // Now and then the mask colour itself, and black.
                        const uint32_t c = x % 17 == 0 ? static_cast<uint32_t>(bitmap_mask_color(src))
                                           : x % 13 == 0 ? 0u
                                                         : v;
                        putpixel(src, x, y, static_cast<int>(from == 32 ? c : c & ((1u << (from == 15 ? 15 : from)) - 1)));
                    }
                BITMAP* dst = create_bitmap_ex(to, src->w, src->h);
                ASSERT_NE(dst, nullptr);
                blit(src, dst, 0, 0, 0, 0, src->w, src->h);
                auto converted = gfx::image::make(src->w, src->h, to);
                ASSERT_TRUE(converted.ok());
                gfx::convert_pixels(to_image(src), allegro_format(from), *converted, allegro_format(to));
                for (int y = 0; y < src->h; ++y)
                    for (int x = 0; x < src->w; ++x)
                        ASSERT_EQ(converted->view().get(x, y), static_cast<uint32_t>(getpixel(dst, x, y))) << x << "," << y;
                destroy_bitmap(src);
                destroy_bitmap(dst);
            }
    }
}

TEST(colour_rows_test, eight_bits_take_the_format_s_palette_and_black_without_one)
{
    gfx::palette pal;
    for (int i = 0; i < 256; ++i)
        pal[static_cast<size_t>(i)] = gfx::palette_entry{static_cast<uint8_t>(i % 64), static_cast<uint8_t>(63 - i % 64),
                                                         static_cast<uint8_t>(i / 4)};
    gfx::pixel_format f;
    f.depth = 8;
    f.colours = std::make_shared<const gfx::palette>(pal);
    const std::uint8_t indices[3] = {0, 63, 255};
    std::uint8_t out[9];
    gfx::colour_rows(f).to_rgb(indices, 3, out);
    const std::uint8_t expected[9] = {0, 255, 0, 255, 0, 60, 255, 0, 255};
    EXPECT_EQ(std::memcmp(out, expected, 9), 0);
    f.colours = nullptr;
    gfx::colour_rows(f).to_rgb(indices, 3, out);
    const std::uint8_t black[9] = {};
    EXPECT_EQ(std::memcmp(out, black, 9), 0);
}

} // namespace
