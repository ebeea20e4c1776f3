// codec/: pictures to bytes: BMP files, whole PNG files, and PNG streams deflated a band at a time on every core.
// The pieces of a BMP file as Allegro's save_bmp writes them, for the exporter's bands.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/colour.h"

// Bytes of one BMP row: indices at 8 bits, blue-green-red triples otherwise, padded to 4.
std::uint64_t bmp_row_bytes(int width, int depth);

// Everything before the first row (the palette too, at 8 bits: null writes black);
// empty when the sizes cannot be described by the header's 32-bit fields.
std::vector<unsigned char> bmp_header(int width, int height, int depth, const gfx::palette* palette);
