// Colours of pixels: where R, G and B sit at each depth, the palette of 8-bit pictures,
// and the one place rows of pixels become packed R,G,B or BMP rows and back. Every rule
// here gives the bytes Allegro 4 gives for the same layout, so that pictures made before
// and after stay byte for byte the same.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/image.h"

namespace gfx {

// A palette entry: components 0 to 63.
struct palette_entry {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const palette_entry&) const = default;
};
using palette = std::array<palette_entry, 256>;

// Bit positions of the components at each depth. The defaults are Allegro's own layout
// without a screen, which the exporters draw with so that their pictures are Allegro's;
// a viewer passes the layout its screen mode chose.
struct colour_layout {
    int r15 = 0, g15 = 5, b15 = 10;
    int r16 = 0, g16 = 5, b16 = 11;
    int r24 = 0, g24 = 8, b24 = 16;
    int r32 = 0, g32 = 8, b32 = 16, a32 = 24;
    bool operator==(const colour_layout&) const = default;
};

// A depth, its layout and, at 8 bits, the palette that gives the indices their colours
// (null there: every index black).
struct pixel_format {
    int depth = 32;
    colour_layout layout;
    std::shared_ptr<const palette> colours;
};

// The transparent value of a sprite at that depth: 0 at 8 bits, bright pink otherwise.
uint32_t mask_colour(int depth);

// 5- and 6-bit components widened to 8 bits, the top bits repeated below (31 and 63 give 255).
uint8_t scale5(uint32_t v);
uint8_t scale6(uint32_t v);

// The pixel value of 8-bit components r, g, b at the format's depth (8 bits: the
// closest palette entry, as bestfit_colour finds it).
uint32_t make_colour(const pixel_format& f, int r, int g, int b);
// 32 bits with an alpha byte.
uint32_t make_colour32(const colour_layout& l, int r, int g, int b, int a);
// A pixel value's 8-bit components.
struct rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};
rgb8 colour_parts(const pixel_format& f, uint32_t c);

// The index of the entry closest to 6-bit r, g, b by weighted squares; index 0 only for
// exact pink (63, 0, 63), as 0 is an 8-bit picture's transparent index.
int bestfit_colour(const palette& p, int r, int g, int b);

// The 3-3-2 palette (3 bits red, 3 green, 2 blue) with entries 0 and 254 black.
palette palette_332();

// src's pixels into dst (same size) at dst's depth: a plain copy at one depth, else each
// pixel through its components (no dithering; a colour landing on the mask stays there).
void convert_pixels(image_view src, const pixel_format& from, image_view dst, const pixel_format& to);

// Rows of pixels of one format to and from the forms pictures are written in.
class colour_rows {
public:
    explicit colour_rows(const pixel_format& f);

    int depth() const { return depth_; }
    // width pixels to width * 3 bytes of R, G, B.
    void to_rgb(const uint8_t* src, int width, uint8_t* out) const;
    // Every row of v to R, G, B, packed one after another.
    void to_rgb(image_view v, uint8_t* out) const;
    // width pixels to a BMP row: the indices at 8 bits, else B, G, R triples; the bytes
    // past width * 3 (the row's padding) are left as they are.
    void to_bmp(const uint8_t* src, int width, uint8_t* out) const;
    // width pixels of R, G, B to pixels of this format.
    void from_rgb(const uint8_t* rgb, int width, uint8_t* dst) const;

private:
    int depth_;
    pixel_format format_;
    std::vector<uint8_t> rgb_table_;   // 8, 15, 16 bits: every value's R, G, B
    std::vector<uint32_t> bgr_table_;  // 15, 16 bits: every value's B | G << 8 | R << 16
    int r_ = 0, g_ = 8, b_ = 16;
    bool bgr_layout_ = false; // 24/32: blue, green, red already in the low three bytes
    bool rgb_layout_ = false; // 24/32: red, green, blue in the low three bytes
};

} // namespace gfx
