// Rows of an Allegro bitmap as packed 8-bit R,G,B bytes, in the colours save_bmp writes.
#pragma once

#include <cstdint>
#include <vector>

struct BITMAP;
struct RGB;

class rgb_rows {
public:
    // For bitmaps of depth 8 (indices into palette, with 6-bit components), 15, 16, 24
    // or 32 bits. palette is copied; null at 8 bits means the palette in use now.
    explicit rgb_rows(int depth, const RGB* palette = nullptr);

    // width pixels of a bitmap row as stored in memory, to width * 3 bytes.
    void convert(const void* src, int width, std::uint8_t* out) const;

    // Rows y0 .. y0 + rows - 1 of bmp (of the depth given), each bmp->w * 3 bytes, packed.
    void convert(BITMAP* bmp, int y0, int rows, std::uint8_t* out) const;

    int depth() const { return depth_; }

private:
    int depth_;
    // 15/16 bits: every pixel value's R,G,B; 8 bits: every index's.
    std::vector<std::uint8_t> table_;
    int r_shift_ = 16, g_shift_ = 8, b_shift_ = 0;
};
