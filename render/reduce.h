// The box reduction: a picture reduced N times (its reduction), each pixel the mean of
// its N x N block. Rows of packed R,G,B a band at a time (the exporter's --scale, the
// pyramid's and the web app's levels, the viewer's zoom), or a whole picture at its own depth.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/colour.h"
#include "gfx/image.h"
#include "util/parallel.h"
#include "util/result.h"

// The largest reduction offered: block sums of 256 x 256 pixels still fit 32 bits.
inline constexpr int max_reduction = 256;

// True for the reductions the exporter offers (--scale 1/N): 1, 2, 4, 8, 16, 32.
bool offered_reduction(int reduction);

// Pixels in a reduced side: size / reduction rounded up, so a partial block at the edge still
// gives a pixel.
int reduced_size(int size, int reduction);

class box_reducer {
public:
    // Input rows of width pixels, packed R,G,B; reduction from 1 to max_reduction.
    box_reducer(int width, int reduction);

    int input_width() const { return width_; }
    int output_width() const { return reduced_size(width_, n_); }
    int reduction() const { return n_; }

    // rows input rows (a multiple of the reduction, except the picture's last band) to
    // reduced_size(rows, reduction) output rows. Each output pixel is the mean of the pixels of its
    // block that lie inside the picture, rounded to nearest.
    void reduce(const std::uint8_t* in, int rows, std::uint8_t* out) const;

private:
    int width_;
    int n_;
    mutable std::vector<std::uint32_t> sums_;
};

// A new picture in source's format (format tells its layout, and its palette at 8 bits),
// reduced reduction times (1 to max_reduction) as box_reducer reduces rows; at 8 bits each mean
// becomes the closest palette entry. Built on pool; progress as for render_map, false cancelling with "Cancelled" (of the
// cancelled kind).
util::result<gfx::image> reduce_picture(gfx::image_view source, const gfx::pixel_format& format, int reduction,
                                        util::thread_pool& pool,
                                        const std::function<bool(double done)>& progress = {});
