// How much drawing a picture of a map takes, known before it is drawn, so that a caller
// that runs unattended (a thumbnailer) can refuse a map that would take minutes.
#pragma once

#include <cstdint>

#include "render/render_map.h"

// The pixels of every tile the picture draws (the fill of each cell and each drawn
// layer's tile), each clipped to rectangle r of the whole picture. The tiles are had as
// render_map has them, in the same order, so a tile that cannot be had fails here as it
// would there.
util::result<uint64_t> tile_pixels_drawn(const map_data& map, tile_set& tiles, const render_options& options,
                                         util::thread_pool& pool, gfx::rect r);
