// The keying pass: pure-black tile pixels become the mask colour before a tile is kept.
#pragma once

#include <cstdint>

#include "util/result.h"

struct BITMAP;

using read_pixel_fn = int (*)(BITMAP* bmp, int x, int y);
using write_pixel_fn = void (*)(BITMAP* bmp, int x, int y, int color);

// The reader and writer one pass uses: Allegro's general pair (safe, any bitmap) or its
// direct functions for one depth; null functions for a depth the pass does not handle.
struct pixel_pair {
    read_pixel_fn read = nullptr;
    write_pixel_fn write = nullptr;
    int mask = 0;  // the mask colour at that depth
};
pixel_pair pixel_pair_for(int depth, bool safe);

// Sets every pixel of value 0 to the mask colour of the bitmap's depth; refuses, with
// "Invalid color depth (%i) for tile %i/%i", a depth other than 15, 16, 24 or 32.
util::result<void> key_tile(BITMAP* bmp, bool safe_pixel_funcs, int32_t file, int32_t id);
