// Reduced copies of a picture for a zoomed-out view, box-filtered as the exporter's --scale.
#pragma once

#include <functional>

#include "gfx/colour.h"
#include "gfx/image.h"
#include "util/result.h"

// The largest reduction offered: block sums of 256 x 256 pixels still fit 32 bits.
inline constexpr int max_reduction = 256;

// A new picture in source's format (format tells its layout, and its palette at 8 bits),
// source's size divided by n and rounded up, each pixel the mean of its n x n block of
// source (edge blocks: of the pixels present), rounded to nearest per component; at
// 8 bits each mean becomes the closest palette entry. Built on `threads` threads (0:
// every core); progress as for render_map, false cancelling with "Cancelled".
util::result<gfx::image> reduce_picture(gfx::image_view source, const gfx::pixel_format& format, int n, int threads = 0,
                                        const std::function<bool(double done)>& progress = {});
