// Pictures written as device-independent bitmaps, in the stored form of a library's own
// bitmaps: palette indices (1, 4 or 8 bits, or 8-bit run lengths), 16, 24 or 32 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gfx/colour.h"

// How a bitmap stores its pixels, as its BITMAPINFOHEADER says.
struct dib_storage {
    int bits = 24;
    uint32_t compression = 0;                   // 0 (none), 1 (8-bit run lengths) or 3 (bit fields)
    uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;  // bit fields only
    std::vector<gfx::rgb8> palette;             // 1, 4 and 8 bits
    bool operator==(const dib_storage&) const;
};

// The storage of a DIB with a 40-byte header in a form dib_encode writes; none for
// any other (another header, 4-bit run lengths, masks other than 5-5-5 and 5-6-5).
std::optional<dib_storage> dib_storage_of(std::span<const uint8_t> dib);

// Whether the colour survives the storage unchanged: in the palette, or exact in 5 or 6
// bits at 16 bits; always at 24 and 32.
bool dib_holds(const dib_storage& storage, gfx::rgb8 c);

// The w x h picture (rgb: 3 bytes a pixel, top row first) in that storage, under a
// 40-byte header; none when a colour is not one dib_holds. Run lengths are runs of one
// index as long as it repeats, up to 255.
std::optional<std::vector<uint8_t>> dib_encode(const dib_storage& storage, const uint8_t* rgb, int w, int h);
