// The DIB decoder on hand-made pictures: malformed headers refused for their own
// reasons, the exact colours of every pixel format, and run-length pictures.
#include <allegro.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "tests/gfx/dib_check.h"

namespace {

using namespace dib_check;

// Little-endian byte writer for hand-made pictures.
struct bytes : std::vector<uint8_t> {
    bytes& u8(uint8_t v)
    {
        push_back(v);
        return *this;
    }
    bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    bytes& raw(std::initializer_list<uint8_t> list)
    {
        insert(end(), list);
        return *this;
    }
    bytes& zeros(size_t n)
    {
        insert(end(), n, 0);
        return *this;
    }
};

struct header_fields {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t colours_used = 0;
    uint16_t planes = 1;
    uint32_t size = 40;           // 40, 52, 56, 108 or 124 (or a wrong one on purpose)
    uint32_t size_image = 0;
    uint32_t masks[4] = {0, 0, 0, 0}; // written only by headers of 52 bytes and more
};

// An information header of h.size bytes with the given fields; the rest is zero.
bytes info_header(const header_fields& h)
{
    bytes b;
    b.u32(h.size).u32(static_cast<uint32_t>(h.width)).u32(static_cast<uint32_t>(h.height));
    b.u16(h.planes).u16(h.bits).u32(h.compression).u32(h.size_image);
    b.u32(2835).u32(2835).u32(h.colours_used).u32(0);
    for (int i = 0; i < 4 && b.size() + 4 <= h.size; ++i)
        b.u32(h.masks[i]);
    if (b.size() < h.size)
        b.zeros(h.size - b.size());
    return b;
}

bytes concat(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// While alive, Allegro's pixel layout puts red highest, as the DIB formats store it, so
// that decoded values can be compared with the stored ones bit for bit.
class dib_order_layout {
public:
    dib_order_layout()
    {
        start_allegro_headless(32);
        for (size_t i = 0; i < std::size(shifts_); ++i)
            saved_[i] = *shifts_[i];
        const int order[] = {10, 5, 0, 11, 5, 0, 16, 8, 0, 16, 8, 0, 24};
        for (size_t i = 0; i < std::size(shifts_); ++i)
            *shifts_[i] = order[i];
    }
    ~dib_order_layout()
    {
        for (size_t i = 0; i < std::size(shifts_); ++i)
            *shifts_[i] = saved_[i];
    }
    dib_order_layout(const dib_order_layout&) = delete;
    dib_order_layout& operator=(const dib_order_layout&) = delete;

private:
    int* shifts_[13] = {&_rgb_r_shift_15, &_rgb_g_shift_15, &_rgb_b_shift_15, &_rgb_r_shift_16,
                        &_rgb_g_shift_16, &_rgb_b_shift_16, &_rgb_r_shift_24, &_rgb_g_shift_24,
                        &_rgb_b_shift_24, &_rgb_r_shift_32, &_rgb_g_shift_32, &_rgb_b_shift_32,
                        &_rgb_a_shift_32};
    int saved_[13] = {};
};

// ---------------------------------------------------------------------------------------
// Malformed and hostile headers: each must be refused for its own reason.

struct refusal_case {
    const char* name;
    bytes data;
    const char* reason; // a part of the text decode_dib gives
};

bytes with(header_fields h, const bytes& rest = {})
{
    return concat(info_header(h), rest);
}

header_fields fields(int32_t w, int32_t h, uint16_t bits, uint32_t compression = 0)
{
    header_fields f;
    f.width = w;
    f.height = h;
    f.bits = bits;
    f.compression = compression;
    return f;
}

// A run-length header whose table holds two colours.
header_fields rle_fields(int32_t w, int32_t h, uint16_t bits, uint32_t compression)
{
    header_fields f = fields(w, h, bits, compression);
    f.colours_used = 2;
    return f;
}

header_fields change(header_fields f, void (*edit)(header_fields&))
{
    edit(f);
    return f;
}

std::vector<refusal_case> refusal_cases()
{
    const bytes one_pixel = bytes().zeros(4);
    const bytes two_colours = bytes().u32(0x000000).u32(0xFFFFFF);
    const bytes rle_palette = bytes().u32(0x112233).u32(0x445566);
    auto bitfields16 = [](uint32_t r, uint32_t g, uint32_t b) {
        return with(fields(1, 1, 16, 3), bytes().u32(r).u32(g).u32(b).zeros(4));
    };
    header_fields v3 = fields(1, 1, 32, 3);
    v3.size = 56;
    v3.masks[0] = 0xFF0000;
    v3.masks[1] = 0x00FF00;
    v3.masks[2] = 0x0000FF;
    v3.masks[3] = 0x00018000; // alpha reaching into green
    return {
        {"no data at all", bytes(), "too short"},
        {"three bytes", bytes().raw({40, 0, 0}), "too short"},
        {"header size 64", concat(bytes().u32(64), bytes().zeros(60)), "unknown header size"},
        {"header size 0", bytes().zeros(40), "unknown header size"},
        {"header beyond the data", bytes().u32(40).zeros(20), "beyond the data"},
        {"V5 header cut short", bytes().u32(124).zeros(100), "beyond the data"},
        {"core header cut short", bytes().u32(12).u16(1).u16(1), "beyond the data"},
        {"width 0", with(fields(0, 1, 24), one_pixel), "empty or negative"},
        {"width -1", with(fields(-1, 1, 24), one_pixel), "empty or negative"},
        {"height 0", with(fields(1, 0, 24), one_pixel), "empty or negative"},
        {"height INT_MIN", with(fields(1, INT_MIN, 24), one_pixel), "height out of range"},
        {"core width 0", bytes().u32(12).u16(0).u16(1).u16(1).u16(24).zeros(4), "empty or negative"},
        {"width above the side limit", with(fields(dib_max_side + 1, 1, 24), one_pixel), "too large"},
        {"top-down height above the side limit", with(fields(1, -(dib_max_side + 1), 24), one_pixel), "too large"},
        {"sides within, pixels above the limit", with(fields(8193, 8193, 24), one_pixel), "too large"},
        {"largest sides", with(fields(dib_max_side, dib_max_side, 1), one_pixel), "too large"},
        {"two planes", with(change(fields(1, 1, 24), [](header_fields& f) { f.planes = 2; }), one_pixel), "plane"},
        {"zero planes", with(change(fields(1, 1, 24), [](header_fields& f) { f.planes = 0; }), one_pixel), "plane"},
        {"2 bits a pixel", with(fields(1, 1, 2), one_pixel), "unsupported bit count"},
        {"0 bits a pixel", with(fields(1, 1, 0), one_pixel), "unsupported bit count"},
        {"30000 bits a pixel", with(fields(1, 1, 30000), one_pixel), "unsupported bit count"},
        {"core with 32 bits", bytes().u32(12).u16(1).u16(1).u16(1).u16(32).zeros(4), "unsupported bit count"},
        {"JPEG inside", with(fields(1, 1, 0, 4), one_pixel), "JPEG or PNG"},
        {"PNG inside", with(fields(1, 1, 0, 5), one_pixel), "JPEG or PNG"},
        {"compression 6", with(fields(1, 1, 32, 6), one_pixel), "unknown compression"},
        {"compression 0x7FFFFFFF", with(fields(1, 1, 24, 0x7FFFFFFF), one_pixel), "unknown compression"},
        {"RLE8 with 4 bits", with(rle_fields(1, 1, 4, 1), rle_palette), "run-length"},
        {"RLE4 with 8 bits", with(rle_fields(1, 1, 8, 2), rle_palette), "run-length"},
        {"RLE8 top-down", with(rle_fields(1, -1, 8, 1), concat(rle_palette, bytes().raw({0, 1}))), "top-down"},
        {"bit fields with 24 bits", with(fields(1, 1, 24, 3), bytes().zeros(16)), "bit fields"},
        {"bit fields with 8 bits", with(fields(1, 1, 8, 3), bytes().zeros(16)), "bit fields"},
        {"3 colours for 1 bit", with(change(fields(1, 1, 1), [](header_fields& f) { f.colours_used = 3; }),
                                     bytes().zeros(16)),
         "larger than the bit count"},
        {"257 colours for 8 bits",
         with(change(fields(1, 1, 8), [](header_fields& f) { f.colours_used = 257; }), bytes().zeros(1032)),
         "larger than the bit count"},
        {"colour table cut short",
         with(change(fields(1, 1, 1), [](header_fields& f) { f.colours_used = 2; }), bytes().zeros(7)),
         "colour table beyond"},
        {"full 8-bit table missing", with(fields(1, 1, 8), bytes().zeros(1020)), "colour table beyond"},
        {"huge table on a 24-bit picture",
         with(change(fields(1, 1, 24), [](header_fields& f) { f.colours_used = 0xFFFFFFFF; }), one_pixel),
         "colour table beyond"},
        {"core table cut short", bytes().u32(12).u16(1).u16(1).u16(1).u16(8).zeros(3 * 255), "colour table beyond"},
        {"masks missing after the header", with(fields(1, 1, 16, 3), bytes().zeros(8)), "masks beyond"},
        {"red mask zero", bitfields16(0, 0x07E0, 0x001F), "mask is zero"},
        {"blue mask zero", bitfields16(0xF800, 0x07E0, 0), "mask is zero"},
        {"masks overlap", bitfields16(0xF800, 0x0FE0, 0x001F), "overlap"},
        {"equal masks", bitfields16(0x00FF, 0x00FF, 0xFF00), "overlap"},
        {"mask with a hole", bitfields16(0xF800, 0x07E0, 0x0015), "not contiguous"},
        {"mask beyond 16 bits", bitfields16(0x1F0000, 0x07E0, 0x001F), "beyond the pixel"},
        {"alpha overlapping green", with(v3, bytes().zeros(4)), "overlap"},
        {"24-bit row one byte short", with(fields(2, 2, 24), bytes().zeros(15)), "shorter than the rows"},
        {"1-bit rows without padding", with(fields(9, 2, 1), concat(two_colours, bytes().zeros(7))),
         "shorter than the rows"},
        {"no pixel data", with(fields(1, 1, 32)), "shorter than the rows"},
        {"table eats the pixels",
         with(change(fields(1, 1, 24), [](header_fields& f) { f.colours_used = 1; }), one_pixel),
         "shorter than the rows"},
        {"RLE8 without an end code", with(rle_fields(2, 1, 8, 1), concat(rle_palette, bytes().raw({2, 1, 0, 0}))),
         "before its end code"},
        {"RLE8 ends in the middle of a pair", with(rle_fields(2, 1, 8, 1), concat(rle_palette, bytes().raw({2}))),
         "before its end code"},
        {"RLE8 ends inside a move", with(rle_fields(2, 2, 8, 1), concat(rle_palette, bytes().raw({0, 2, 1}))),
         "inside a move"},
        {"RLE8 literal run cut short",
         with(rle_fields(4, 1, 8, 1), concat(rle_palette, bytes().raw({0, 3, 1, 1}))), "inside a literal run"},
        {"RLE8 literal run without its padding",
         with(rle_fields(4, 1, 8, 1), concat(rle_palette, bytes().raw({0, 3, 1, 1, 1}))), "inside a literal run"},
        {"RLE4 literal run cut short",
         with(rle_fields(8, 1, 4, 2), concat(rle_palette, bytes().raw({0, 5, 0x11, 0x11}))), "inside a literal run"},
    };
}

TEST(dib_refusal, MalformedPicturesAreRefusedWithTheirReason)
{
    for (const auto& c : refusal_cases()) {
        SCOPED_TRACE(c.name);
        std::string why;
        bitmap_ptr bmp = decode(c.data, &why);
        EXPECT_EQ(bmp, nullptr);
        EXPECT_NE(why.find(c.reason), std::string::npos) << "reason given: " << why;
    }
}

TEST(dib_refusal, WhyMayBeOmitted)
{
    start_allegro_headless(32);
    const bytes data = bytes().u32(40).zeros(4);
    EXPECT_FALSE(decode_dib(data.data(), data.size()));
    EXPECT_FALSE(decode_dib(nullptr, 0));
}

TEST(dib_refusal, ImageSizeFieldIsNotTrusted)
{
    for (uint32_t size_image : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size_image);
        header_fields f = fields(1, 1, 24);
        f.size_image = size_image;
        bitmap_ptr bmp = decode(with(f, bytes().raw({3, 2, 1, 0})));
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(colour_at(bmp.get(), 0, 0), (rgba{1, 2, 3, 0}));
        // A large field with no pixels present does not make the rows appear.
        f.width = 2;
        EXPECT_EQ(decode(with(f, bytes().zeros(4))), nullptr);
    }
}

TEST(dib_limits, LargestAcceptedSides)
{
    // A side at the limit is accepted when the pixel count stays within it.
    const uint64_t stride = ((uint64_t{dib_max_side} + 31) / 32) * 4;
    bitmap_ptr wide = decode(with(fields(dib_max_side, 1, 1), bytes().zeros(8 + stride)));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->w, dib_max_side);
    bitmap_ptr tall = decode(with(fields(1, -dib_max_side, 1), bytes().zeros(8 + 4 * dib_max_side)));
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(tall->h, dib_max_side);
}

// ---------------------------------------------------------------------------------------
// Exact colours per pixel format.

TEST(dib_colours, OneBitRowsCrossBytesAndKeepTheirPalette)
{
    header_fields f = fields(10, 2, 1);
    const bytes table = bytes().raw({3, 2, 1, 0, 252, 251, 250, 0});
    // Bottom row first; 10 pixels in two bytes, padded to four.
    const bytes rows = bytes().raw({0b10110000, 0b01000000, 0, 0}).raw({0b01000000, 0b11000000, 0xFF, 0xFF});
    bitmap_ptr bmp = decode(with(f, concat(table, rows)));
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(bitmap_color_depth(bmp.get()), 24);
    const rgba c0{1, 2, 3, 0}, c1{250, 251, 252, 0};
    const int bottom[10] = {1, 0, 1, 1, 0, 0, 0, 0, 0, 1};
    const int top[10] = {0, 1, 0, 0, 0, 0, 0, 0, 1, 1};
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(colour_at(bmp.get(), x, 1), bottom[x] ? c1 : c0) << x;
        EXPECT_EQ(colour_at(bmp.get(), x, 0), top[x] ? c1 : c0) << x;
    }
}

TEST(dib_colours, FourBitOddWidthAndIndicesBeyondTheTableAreBlack)
{
    header_fields f = fields(3, 1, 4);
    f.colours_used = 3;
    const bytes table = bytes().raw({10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0});
    bitmap_ptr bmp = decode(with(f, concat(table, bytes().raw({0x21, 0xF0, 0, 0}))));
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(colour_at(bmp.get(), 0, 0), (rgba{90, 80, 70, 0}));
    EXPECT_EQ(colour_at(bmp.get(), 1, 0), (rgba{60, 50, 40, 0}));
    EXPECT_EQ(colour_at(bmp.get(), 2, 0), (rgba{0, 0, 0, 0}));
}

TEST(dib_colours, EightBitIndexBeyondTheTableIsBlack)
{
    header_fields f = fields(3, 1, 8);
    f.colours_used = 2;
    const bytes table = bytes().raw({0xFF, 0xFF, 0xFF, 0, 1, 2, 3, 0});
    bitmap_ptr bmp = decode(with(f, concat(table, bytes().raw({1, 2, 255, 0}))));
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(colour_at(bmp.get(), 0, 0), (rgba{3, 2, 1, 0}));
    EXPECT_EQ(colour_at(bmp.get(), 1, 0), (rgba{0, 0, 0, 0}));
    EXPECT_EQ(colour_at(bmp.get(), 2, 0), (rgba{0, 0, 0, 0}));
}

TEST(dib_colours, CoreHeaderUsesThreeByteEntriesAndAFullTable)
{
    bytes data = bytes().u32(12).u16(2).u16(1).u16(1).u16(8);
    for (int i = 0; i < 256; ++i)
        data.u8(static_cast<uint8_t>(i)).u8(static_cast<uint8_t>(255 - i)).u8(7);
    data.raw({5, 200, 0, 0});
    bitmap_ptr bmp = decode(data);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(colour_at(bmp.get(), 0, 0), (rgba{7, 250, 5, 0}));
    EXPECT_EQ(colour_at(bmp.get(), 1, 0), (rgba{7, 55, 200, 0}));
}

TEST(dib_colours, TwentyFourBitsAndRowOrder)
{
    const bytes rows = bytes().raw({1, 2, 3, 4, 5, 6, 0, 0}).raw({7, 8, 9, 10, 11, 12, 0, 0});
    for (int32_t height : {2, -2}) {
        SCOPED_TRACE(height);
        bitmap_ptr bmp = decode(with(fields(2, height, 24), rows));
        ASSERT_NE(bmp, nullptr);
        ASSERT_EQ(bitmap_color_depth(bmp.get()), 24);
        const int first = height > 0 ? 1 : 0; // the row stored first
        EXPECT_EQ(colour_at(bmp.get(), 0, first), (rgba{3, 2, 1, 0}));
        EXPECT_EQ(colour_at(bmp.get(), 1, first), (rgba{6, 5, 4, 0}));
        EXPECT_EQ(colour_at(bmp.get(), 0, 1 - first), (rgba{9, 8, 7, 0}));
        EXPECT_EQ(colour_at(bmp.get(), 1, 1 - first), (rgba{12, 11, 10, 0}));
    }
}

TEST(dib_colours, SixteenBitFormatsKeepTheirStoredValues)
{
    dib_order_layout layout;
    struct format {
        const char* name;
        uint32_t compression;
        uint32_t masks[3];
        int depth;
    };
    const format formats[] = {
        {"BI_RGB 5-5-5", 0, {0, 0, 0}, 15},
        {"bit fields 5-5-5", 3, {0x7C00, 0x03E0, 0x001F}, 15},
        {"bit fields 5-6-5", 3, {0xF800, 0x07E0, 0x001F}, 16},
    };
    for (const auto& fm : formats) {
        SCOPED_TRACE(fm.name);
        const uint16_t values[] = {0x0000, 0x0001, 0x7FFF, 0x4210, fm.depth == 16 ? uint16_t(0xFFFF) : uint16_t(0x7C1F),
                                   fm.depth == 16 ? uint16_t(0xF81F) : uint16_t(0x1234)};
        bytes pixels;
        for (uint16_t v : values)
            pixels.u16(v);
        bytes masks;
        if (fm.compression == 3)
            masks.u32(fm.masks[0]).u32(fm.masks[1]).u32(fm.masks[2]);
        bitmap_ptr bmp = decode(with(fields(6, 1, 16, fm.compression), concat(masks, pixels)));
        ASSERT_NE(bmp, nullptr);
        ASSERT_EQ(bitmap_color_depth(bmp.get()), fm.depth);
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(raw_at(bmp.get(), x, 0), values[x]) << x;
    }
}

TEST(dib_colours, SixteenBitChannelsFollowAllegrosLayout)
{
    // Allegro's own layout without a screen mode puts red lowest; the channels still match.
    start_allegro_headless(32);
    const bytes masks = bytes().u32(0xF800).u32(0x07E0).u32(0x001F);
    bitmap_ptr bmp = decode(with(fields(2, 1, 16, 3), concat(masks, bytes().u16(0xF801).u16(0x07E0))));
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(narrow_channels(bmp.get(), 0, 0), (rgba{31, 0, 1, 0}));
    EXPECT_EQ(narrow_channels(bmp.get(), 1, 0), (rgba{0, 63, 0, 0}));
    bitmap_ptr rgb = decode(with(fields(1, 1, 16), bytes().u16(0x7C02).u16(0)));
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(narrow_channels(rgb.get(), 0, 0), (rgba{31, 0, 2, 0}));
}

TEST(dib_colours, OtherSixteenBitMasksAreWidenedToTwentyFourBits)
{
    struct mask_case {
        const char* name;
        uint32_t masks[3];
        uint16_t pixel;
        rgba expected;
    };
    const mask_case cases[] = {
        {"4-4-4", {0x0F00, 0x00F0, 0x000F}, 0x0F80, {255, 136, 0, 0}},
        {"1-5-5 high red", {0x8000, 0x7C00, 0x001F}, 0x8010, {255, 0, 132, 0}},
        {"8-8 split", {0xFF00, 0x00C0, 0x0030}, 0x12F0, {0x12, 255, 255, 0}},
        {"3-3-2 low bits", {0x00E0, 0x001C, 0x0003}, 0xFF49, {73, 73, 85, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes masks = bytes().u32(c.masks[0]).u32(c.masks[1]).u32(c.masks[2]);
        bitmap_ptr bmp = decode(with(fields(1, 1, 16, 3), concat(masks, bytes().u16(c.pixel).u16(0))));
        ASSERT_NE(bmp, nullptr);
        ASSERT_EQ(bitmap_color_depth(bmp.get()), 24);
        EXPECT_EQ(colour_at(bmp.get(), 0, 0), c.expected);
    }
}

TEST(dib_colours, ThirtyTwoBitRgbKeepsTheStoredValueWithItsTopByte)
{
    const uint32_t values[] = {0xFF000000, 0x12345678, 0x00FFFFFF, 0x00000000, 0x80FF0001};
    bytes pixels;
    for (uint32_t v : values)
        pixels.u32(v);
    {
        dib_order_layout layout;
        bitmap_ptr bmp = decode(with(fields(5, 1, 32), pixels));
        ASSERT_NE(bmp, nullptr);
        ASSERT_EQ(bitmap_color_depth(bmp.get()), 32);
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(raw_at(bmp.get(), x, 0), values[x]) << x;
    }
    // In Allegro's own layout the channels and the top byte still land where they belong.
    bitmap_ptr bmp = decode(with(fields(5, 1, 32), pixels));
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(raw_at(bmp.get(), 0, 0), 0xFF000000u);
    EXPECT_EQ(colour_at(bmp.get(), 1, 0), (rgba{0x34, 0x56, 0x78, 0x12}));
    EXPECT_EQ(colour_at(bmp.get(), 4, 0), (rgba{0xFF, 0x00, 0x01, 0x80}));
}

TEST(dib_colours, ThirtyTwoBitFieldsPlaceChannelsByMask)
{
    struct field_case {
        const char* name;
        uint32_t header_size;
        uint32_t masks[4];
        uint32_t pixel;
        rgba expected;
    };
    const field_case cases[] = {
        {"standard masks drop the top byte", 40, {0xFF0000, 0xFF00, 0xFF, 0}, 0xAB102030, {0x10, 0x20, 0x30, 0}},
        {"reversed byte order", 40, {0xFF, 0xFF00, 0xFF0000, 0}, 0x00102030, {0x30, 0x20, 0x10, 0}},
        {"top byte red", 40, {0xFF000000, 0xFF0000, 0xFF00, 0}, 0x102030FF, {0x10, 0x20, 0x30, 0}},
        {"10-10-10 narrowed", 40, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x3FF00200, {255, 0, 128, 0}},
        {"masks in a 52-byte header", 52, {0xFF0000, 0xFF00, 0xFF, 0}, 0x77010203, {1, 2, 3, 0}},
        {"alpha in a 56-byte header", 56, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x77010203, {1, 2, 3, 0x77}},
        {"alpha in a V4 header", 108, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x80FFFFFF, {255, 255, 255, 0x80}},
        {"alpha in a V5 header", 124, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}, 0x332211FF, {0x11, 0x22, 0x33, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        header_fields f = fields(1, 1, 32, 3);
        f.size = c.header_size;
        bytes rest;
        if (c.header_size == 40)
            rest.u32(c.masks[0]).u32(c.masks[1]).u32(c.masks[2]);
        else
            std::copy(std::begin(c.masks), std::end(c.masks), f.masks);
        rest.u32(c.pixel);
        bitmap_ptr bmp = decode(with(f, rest));
        ASSERT_NE(bmp, nullptr);
        ASSERT_EQ(bitmap_color_depth(bmp.get()), 32);
        EXPECT_EQ(colour_at(bmp.get(), 0, 0), c.expected);
    }
}

TEST(dib_colours, MasksInLargeHeadersAreIgnoredWithoutBitFields)
{
    // A V5 header always holds masks; a BI_RGB picture does not use them.
    header_fields f = fields(1, 1, 32);
    f.size = 124;
    f.masks[0] = 0xFF;
    f.masks[1] = 0xFF00;
    f.masks[2] = 0xFF0000;
    bitmap_ptr bmp = decode(with(f, bytes().u32(0x00102030)));
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(colour_at(bmp.get(), 0, 0), (rgba{0x10, 0x20, 0x30, 0}));
}

TEST(dib_colours, ColourTableOfATrueColourPictureIsSkipped)
{
    header_fields f = fields(1, 1, 16, 3);
    f.colours_used = 2;
    const bytes rest =
        bytes().u32(0xF800).u32(0x07E0).u32(0x001F).u32(0x00FFFFFF).u32(0x00FFFFFF).u16(0xF800).u16(0);
    bitmap_ptr bmp = decode(with(f, rest));
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(narrow_channels(bmp.get(), 0, 0), (rgba{31, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------
// Run-length pictures.

TEST(dib_rle, EightBitRunsLiteralsMovesAndClipping)
{
    header_fields f = fields(4, 3, 8, 1);
    f.colours_used = 3;
    const bytes table = bytes().raw({30, 20, 10, 0, 1, 2, 3, 0, 4, 5, 6, 0});
    const bytes stream = bytes()
                             .raw({3, 1, 0, 0})                   // bottom row: three of colour 1, end of line
                             .raw({0, 2, 1, 0})                   // move one right
                             .raw({0, 3, 2, 0, 2, 0, 0, 0})       // literal 2 0 2 with its padding, end of line
                             .raw({5, 2})                         // five of colour 2 on a row of four
                             .raw({0, 1});                        // end of bitmap
    bitmap_ptr bmp = decode(with(f, concat(table, stream)));
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(bitmap_color_depth(bmp.get()), 24);
    const rgba k{0, 0, 0, 0}, c0{10, 20, 30, 0}, c1{3, 2, 1, 0}, c2{6, 5, 4, 0};
    const rgba expected[3][4] = {{c2, c2, c2, c2}, {k, c2, c0, c2}, {c1, c1, c1, k}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(colour_at(bmp.get(), x, y), expected[y][x]) << x << "," << y;
}

TEST(dib_rle, FourBitNibblesAlternate)
{
    header_fields f = fields(5, 2, 4, 2);
    f.colours_used = 6;
    bytes table;
    for (uint8_t i = 0; i < 6; ++i)
        table.raw({uint8_t(i * 10 + 1), uint8_t(i * 10 + 2), uint8_t(i * 10 + 3), 0});
    const bytes stream = bytes()
                             .raw({3, 0x12, 0, 0})          // bottom: 1 2 1
                             .raw({0, 3, 0x34, 0x50})       // top: literal 3 4 5, two bytes need no padding
                             .raw({0, 2, 1, 0, 2, 0x55})    // move right, two of colour 5 on x = 4 and 5
                             .raw({0, 1});
    bitmap_ptr bmp = decode(with(f, concat(table, stream)));
    ASSERT_NE(bmp, nullptr);
    auto c = [](int i) { return rgba{i * 10 + 3, i * 10 + 2, i * 10 + 1, 0}; };
    const rgba k{0, 0, 0, 0};
    const rgba expected[2][5] = {{c(3), c(4), c(5), k, c(5)}, {c(1), c(2), c(1), k, k}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(colour_at(bmp.get(), x, y), expected[y][x]) << x << "," << y;
}

TEST(dib_rle, MovesPastThePictureAreDroppedAndTheEndCodeStillCounts)
{
    header_fields f = fields(2, 2, 8, 1);
    f.colours_used = 2;
    const bytes table = bytes().raw({0, 0, 0, 0, 9, 9, 9, 0});
    const bytes stream = bytes()
                             .raw({0, 2, 255, 255})    // far beyond the top right
                             .raw({0, 2, 255, 255})
                             .raw({200, 1})            // nothing of this lands
                             .raw({0, 0, 0, 0, 0, 0})  // more lines than the picture has
                             .raw({0, 1});
    bitmap_ptr bmp = decode(with(f, concat(table, stream)));
    ASSERT_NE(bmp, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(colour_at(bmp.get(), x, y), (rgba{0, 0, 0, 0}));
}

} // namespace
