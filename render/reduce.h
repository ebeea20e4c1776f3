// Reduced copies of a picture for a zoomed-out view, box-filtered as the exporter's --scale.
#pragma once

#include <functional>

#include "util/parallel.h"
#include "util/result.h"

struct BITMAP;
struct RGB;

// The largest reduction offered: block sums of 256 x 256 pixels still fit 32 bits.
inline constexpr int max_reduction = 256;

// A new memory bitmap at source's colour depth, source's size divided by n and rounded up,
// each pixel the mean of its n x n block of source (edge blocks: of the pixels present),
// rounded to nearest per component. Built by `threads` (the program's pool, or a count,
// 0: every core) when source is a memory bitmap; progress as for render_map, false cancelling with
// "Cancelled". palette: for 8-bit pictures (null: the one in use).
util::result<BITMAP*> reduce_picture(BITMAP* source, int n, const RGB* palette = nullptr, util::workers threads = {},
                                     const std::function<bool(double done)>& progress = {});
