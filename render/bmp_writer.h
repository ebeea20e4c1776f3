// BMP files written the way Allegro's save_bmp writes them, byte for byte, but a row at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "gfx/colour.h"
#include "gfx/image.h"

// Writes picture as a BMP file to an open stream; format gives its colours (its layout,
// and its palette at 8 bits). False when a write fails.
bool write_bmp(FILE* out, gfx::image_view picture, const gfx::pixel_format& format);

// The pieces of write_bmp, for pictures written a band at a time.

// Bytes of one BMP row: indices at 8 bits, blue-green-red triples otherwise, padded to 4.
std::uint64_t bmp_row_bytes(int width, int depth);

// Everything before the first row (the palette too, at 8 bits: null writes black);
// empty when the sizes cannot be described by the header's 32-bit fields.
std::vector<unsigned char> bmp_header(int width, int height, int depth, const gfx::palette* palette);
