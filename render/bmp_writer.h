// BMP files written the way Allegro's save_bmp writes them, byte for byte, but a row at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct BITMAP;
struct RGB;

// Writes bmp as a BMP file to an open stream; palette is used at 8 bits (null: the
// palette in use). False when a write fails.
bool write_bmp(FILE* out, BITMAP* bmp, const RGB* palette);

// The pieces of write_bmp, for pictures written a band at a time.

// Bytes of one BMP row: indices at 8 bits, blue-green-red triples otherwise, padded to 4.
std::uint64_t bmp_row_bytes(int width, int depth);

// Everything before the first row (the palette too, at 8 bits); empty when the sizes
// cannot be described by the header's 32-bit fields.
std::vector<unsigned char> bmp_header(int width, int height, int depth, const RGB* palette);

// Bitmap rows as stored in memory to BMP rows; the row padding is left as it was.
class bmp_row_converter {
public:
    explicit bmp_row_converter(int depth);
    void convert(const void* src, int width, unsigned char* row) const;

private:
    std::uint32_t reorder(std::uint32_t c) const;

    int depth_;
    std::vector<std::uint32_t> table_;
    int r_shift_ = 16, g_shift_ = 8, b_shift_ = 0;
    bool standard_layout_ = true;
};
