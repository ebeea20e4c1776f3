// A picture reduced to 1/N of its size by averaging N x N blocks, a band of rows at a time.
#pragma once

#include <cstdint>
#include <vector>

// True for the reductions offered: 1, 2, 4, 8, 16, 32.
bool valid_scale_factor(int n);

// Pixels in a reduced side: size / n rounded up, so a partial block at the edge still
// gives a pixel.
int scaled_size(int size, int n);

class box_downscale {
public:
    // Input rows of width pixels, packed R,G,B; n one of valid_scale_factor's.
    box_downscale(int width, int n);

    int input_width() const { return width_; }
    int output_width() const { return scaled_size(width_, n_); }
    int factor() const { return n_; }

    // rows input rows (a multiple of n, except the picture's last band) to
    // scaled_size(rows, n) output rows. Each output pixel is the mean of the pixels of its
    // block that lie inside the picture, rounded to nearest.
    void scale(const std::uint8_t* in, int rows, std::uint8_t* out) const;

private:
    int width_;
    int n_;
    mutable std::vector<std::uint32_t> sums_;
};
