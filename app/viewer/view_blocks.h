// The map view's blocks as the engine's pictures: drawn into the cache on every core
// when a frame lacks them, and copied from it into the frame's Allegro bitmap.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/viewer/view_cache.h"
#include "gfx/colour.h"
#include "gfx/image.h"
#include "util/parallel.h"
#include "util/result.h"

class prepared_map;

using view_block_cache = block_cache<gfx::image>;

// A view of the map's picture at a level, with the layers it was prepared with.
struct view_request {
    int level = 0;
    unsigned layers = 0;
    gfx::rect view;     // in pixels of the level
    picture_size whole;  // the 1:1 picture
    gfx::pixel_format format;  // of the blocks: the screen's (and its palette at 8 bits)
};

// Marks the view's cached blocks as used by this frame and draws the ones missing into
// the cache, the reduced ones by the box rule from 1:1 pixels. progress as for
// render_map: false cancels with "Cancelled", an error of the cancelled kind, and nothing
// is added.
util::result<void> draw_view_blocks(view_block_cache& cache, const prepared_map& prepared, const view_request& r,
                                    util::thread_pool& pool, const std::function<bool(double done)>& progress);

// Bytes of the whole pictures of levels first to last, at that depth.
std::uint64_t overview_bytes(int first, int last, picture_size whole, int depth);

// Draws every block of levels first to last (from 1:2) that the cache lacks, in one pass
// over the 1:1 picture, so that zooming out there finds them made; r gives the layers,
// the sizes and the depth. As draw_view_blocks otherwise.
util::result<void> draw_overview_blocks(view_block_cache& cache, const prepared_map& prepared, const view_request& r,
                                        util::thread_pool& pool, int first, int last,
                                        const std::function<bool(double done)>& progress);

// Copies the view's blocks, all in the cache, to target (of the blocks' depth) at (0, 0)
// for r.view.w x r.view.h; what lies outside the picture is left as it is.
void blit_view_blocks(view_block_cache& cache, const view_request& r, BITMAP* target);
