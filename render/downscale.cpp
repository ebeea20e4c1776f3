/*
 * Shrinks packed RGB pictures by averaging square blocks, one band of rows per scale call. Every
 * output size comes from scaled_size, so a block cut off by the right or bottom edge still yields
 * a pixel. No state passes from one band to the next, but sums_ is scratch space that scale
 * overwrites, so two threads must not share one object.
 */
#include "render/downscale.h"

#include <algorithm>
#include <cstring>

bool valid_scale_factor(int n)
{
    return n == 1 || n == 2 || n == 4 || n == 8 || n == 16 || n == 32;
}

int scaled_size(int size, int n)
{
    // Widened before the addition so a size near INT_MAX can't overflow: size 10 with n 4 gives 13
    // / 4 = 3.
    return static_cast<int>((static_cast<long long>(size) + n - 1) / n);
}

box_downscale::box_downscale(int width, int n) : width_(width), n_(n)
{
    sums_.resize(static_cast<std::size_t>(output_width()) * 3);
}

void box_downscale::scale(const std::uint8_t* in, int rows, std::uint8_t* out) const
{
    const std::size_t in_stride = static_cast<std::size_t>(width_) * 3;
    const int out_w = output_width();
    if (n_ == 1) {
        std::memcpy(out, in, in_stride * static_cast<std::size_t>(rows));
        return;
    }
    for (int y0 = 0; y0 < rows; y0 += n_) {
        const int block_h = std::min(n_, rows - y0);
        std::fill(sums_.begin(), sums_.end(), 0u);
        for (int y = y0; y < y0 + block_h; ++y) {
            const std::uint8_t* p = in + in_stride * static_cast<std::size_t>(y);
            std::uint32_t* s = sums_.data();
            int x = 0;
            for (int ox = 0; ox < out_w; ++ox, s += 3) {
                const int end = std::min(width_, x + n_);
                std::uint32_t r = 0, g = 0, b = 0;
                for (; x < end; ++x, p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
                s[0] += r;
                s[1] += g;
                s[2] += b;
            }
        }
        std::uint8_t* o = out + static_cast<std::size_t>(out_w) * 3 * static_cast<std::size_t>(y0 / n_);
        for (int ox = 0; ox < out_w; ++ox) {
            // Edge blocks are divided by the pixels they really hold: width 10 with n 4 gives
            // block widths 4, 4 and 2. Adding count / 2 before dividing rounds to nearest.
            const std::uint32_t block_w = static_cast<std::uint32_t>(std::min(n_, width_ - ox * n_));
            const std::uint32_t count = block_w * static_cast<std::uint32_t>(block_h);
            for (int c = 0; c < 3; ++c)
                o[ox * 3 + c] = static_cast<std::uint8_t>((sums_[ox * 3 + c] + count / 2) / count);
        }
    }
}
