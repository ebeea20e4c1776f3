// The map view's blocks as Allegro bitmaps: drawn by the engine into the cache on every
// core when a frame lacks them, and copied from it into the frame.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/view_cache.h"
#include "util/result.h"

class prepared_map;

struct block_bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using block_bitmap = std::unique_ptr<BITMAP, block_bitmap_deleter>;
using view_block_cache = block_cache<block_bitmap>;

// A view of the map's picture at a level, with the layers it was prepared with.
struct view_request {
    int level = 0;
    unsigned layers = 0;
    pixel_rect view;     // in pixels of the level
    picture_size whole;  // the 1:1 picture
    int depth = 32;      // of the blocks: the screen's
    int threads = 0;     // 0: every core
    const RGB* palette = nullptr;  // at 8 bits, for the reduced levels (null: the one in use)
};

// Marks the view's cached blocks as used by this frame and draws the ones missing into
// the cache, the reduced ones by the box rule from 1:1 pixels. progress as for
// render_map: false cancels with "Cancelled" and nothing is added.
util::result<void> draw_view_blocks(view_block_cache& cache, const prepared_map& prepared, const view_request& r,
                                    const std::function<bool(double done)>& progress);

// Bytes of the whole pictures of levels first to last, at that depth.
std::uint64_t overview_bytes(int first, int last, picture_size whole, int depth);

// Draws every block of levels first to last (from 1:2) that the cache lacks, in one pass
// over the 1:1 picture, so that zooming out there finds them made; r gives the layers,
// the sizes, the depth and the threads. As draw_view_blocks otherwise.
util::result<void> draw_overview_blocks(view_block_cache& cache, const prepared_map& prepared, const view_request& r,
                                        int first, int last, const std::function<bool(double done)>& progress);

// Copies the view's blocks, all in the cache, to target at (0, 0) for r.view.w x r.view.h;
// what lies outside the picture is left as it is.
void blit_view_blocks(view_block_cache& cache, const view_request& r, BITMAP* target);
