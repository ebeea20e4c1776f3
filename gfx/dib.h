// Device-independent bitmaps (a BMP file without its 14-byte file header) decoded into our own pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gfx/colour.h"
#include "gfx/image.h"
#include "util/result.h"

// Largest picture accepted: a side and the pixel count.
inline constexpr int dib_max_side = 16384;
inline constexpr int64_t dib_max_pixels = 64 * 1000 * 1000;

// A new picture holding the bitmap with every colour exact, at the depth its pixel format
// calls for (24 for palette and RLE pictures, 15 or 16 for 16-bit ones, 24, 32); an
// error with a short reason in why when the bytes are no picture we can decode. Never
// reads outside [data, data + size).
// Pixels are built in the given layout; 32-bit pixels keep their stored top byte (BI_RGB)
// or carry the alpha mask's value (bit fields; 0 without an alpha mask); pixels that
// run-length data leaves unset are black.
util::result<gfx::image> decode_dib(const uint8_t* data, size_t size, const gfx::colour_layout& layout = {});

// A picture's width and height as its header gives them.
struct dib_extent {
    int width = 0, height = 0;
};

// The size of the picture decode_dib would make of these bytes, read from the header
// alone, so that its memory can be set aside before it is decoded; nullopt when the
// header is one decode_dib refuses. Never reads outside [data, data + size).
std::optional<dib_extent> dib_size(const uint8_t* data, size_t size);
