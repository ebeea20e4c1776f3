// Hostile graphics libraries for the memory and work bounds: many large pictures in few
// bytes, as run-length data allows.
#pragma once

#include <string>

// Writes dir/gfx/gfx003.tkx holding tiles 1 .. count, each a distinct side x side RLE8
// picture of one colour (about side * side / 120 bytes each), and dir/NAME, a map with
// one of them on each of its first count cells (layer 0), in order.
void write_rle_world(const std::string& dir, const std::string& name, int count, int side);

// Writes dir/gfx/gfx003.tkx holding tile 1, one side x side RLE8 picture, and dir/NAME,
// a map of (max + 1) x (max + 1) cells with that tile on layer 0 of every cell: a folder
// of a few MB whose picture takes as long to draw as its cells times the tile's pixels.
void write_rle_field(const std::string& dir, const std::string& name, int side, int max);
