// A picture cut into a pyramid of 256 x 256 PNG tiles, DIR/Z/X/Y.png, the way slippy-map
// pages load them: zoom 0 holds the whole picture reduced until it fits one tile, the top
// zoom holds it at 1:1, and each level is the one above halved by a 2 x 2 box filter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "util/parallel.h"
#include "util/result.h"

namespace pyramid {

inline constexpr int tile_size = 256;

// Size of the picture at one zoom level, and the tiles that cover it.
struct level_size {
    int width = 0, height = 0;
    int columns = 0, rows = 0;
};

// The zoom of the 1:1 level: the number of halvings after which the picture fits one tile.
int top_zoom(int width, int height);

// The picture's size at that zoom (each halving rounds up) and its grid of tiles.
level_size size_at(int width, int height, int zoom);

} // namespace pyramid

// Fills rgb with rows [y, y + rows) of the 1:1 picture, packed RGB, width * 3 bytes a row.
// Each row is asked for once, in bands of tile_size rows from the top. With
// bands_at_once above 1, that many bands are asked for at once from as many threads,
// each call with its own slot (0 .. bands_at_once - 1) for whatever it draws in.
using row_source = std::function<util::result<void>(int y, int rows, uint8_t* rgb, int slot)>;

struct pyramid_options {
    int compression = 6; // zlib level of the tiles
    int bands_at_once = 1; // bands of the 1:1 level the source draws at the same time
    // Called on the calling thread after each group of bands with the share of the rows done;
    // returning false stops the work with an error whose what is "Cancelled" (of the cancelled kind).
    std::function<bool(double fraction)> progress;
};

struct pyramid_stats {
    int top_zoom = 0;
    uint64_t tiles_written = 0;
    uint64_t tiles_skipped = 0; // wholly black, so never written
    uint64_t bytes_written = 0;
};

// Writes every tile of a width x height picture under dir (which must exist) as
// dir/Z/X/Y.png, skipping tiles that are wholly black; tiles at the right and bottom
// edges are padded with black to the full size. Memory stays within a few bands of
// 256 rows whatever the height. On failure some tiles may already be written.
util::result<pyramid_stats> write_pyramid(const std::string& dir, int width, int height, const row_source& source,
                                          const pyramid_options& options, util::thread_pool& pool);
