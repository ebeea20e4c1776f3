// The keying pass: pure-black tile pixels become the mask colour before a tile is cached.
#pragma once

#include <cstdint>

struct BITMAP;

using read_pixel_fn = int (*)(BITMAP* bmp, int x, int y);
using write_pixel_fn = void (*)(BITMAP* bmp, int x, int y, int color);

// The pair the current pass uses, set once per tile.
extern read_pixel_fn read_pixel;
extern write_pixel_fn write_pixel;

// Sets every pixel of value 0 to the mask colour (nothing when the depth setting is 8);
// ends the process with "Invalid color depth (%i) for tile %i/%i" for a depth other than 15/16/24/32.
void key_tile(BITMAP* bmp, int32_t file, int32_t id);
