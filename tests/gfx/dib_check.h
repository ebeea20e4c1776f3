// What the tests of the DIB decoder share: a picture decoded into an Allegro bitmap, and
// its pixels read back through Allegro's own layout.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/dib.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"

namespace dib_check {

struct bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

inline bitmap_ptr decode(const std::vector<uint8_t>& data, std::string* why = nullptr)
{
    start_allegro_headless(32);
    // Decoded in the layout Allegro reads the pixels back in.
    util::result<gfx::image> picture = decode_dib(data.data(), data.size(), allegro_format(32).layout);
    if (!picture && why)
        *why = picture.err().why;
    return bitmap_ptr(picture ? to_bitmap(*picture) : nullptr);
}

struct rgba {
    int r, g, b, a;
    bool operator==(const rgba&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const rgba& c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// The colour of a pixel at 24 or 32 bits, read through Allegro's own layout.
inline rgba colour_at(BITMAP* bmp, int x, int y)
{
    const int d = bitmap_color_depth(bmp);
    const int c = getpixel(bmp, x, y);
    return {getr_depth(d, c), getg_depth(d, c), getb_depth(d, c), d == 32 ? geta32(c) : 0};
}

inline uint32_t raw_at(BITMAP* bmp, int x, int y)
{
    return static_cast<uint32_t>(getpixel(bmp, x, y));
}

// The channels of a 15- or 16-bit pixel at their stored width.
inline rgba narrow_channels(BITMAP* bmp, int x, int y)
{
    const uint32_t c = raw_at(bmp, x, y);
    if (bitmap_color_depth(bmp) == 15)
        return {int(c >> _rgb_r_shift_15) & 31, int(c >> _rgb_g_shift_15) & 31, int(c >> _rgb_b_shift_15) & 31, 0};
    return {int(c >> _rgb_r_shift_16) & 31, int(c >> _rgb_g_shift_16) & 63, int(c >> _rgb_b_shift_16) & 31, 0};
}

} // namespace dib_check
