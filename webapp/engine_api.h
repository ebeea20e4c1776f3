// webapp/: the engine in WebAssembly and the in-browser app that opens a map from the user's own files.
// What the page's workers call in the engine compiled to WebAssembly: one map open at a
// time, read from the module's memory file system (the page writes the user's files
// there), its tiles drawn as 256 x 256 RGBA at any zoom and layer mask, the readout of a
// pixel and the tile sheet. Pointers returned stay valid until the next call; 0 means
// failure, with the reason from tm_message().
#pragma once

#include <cstdint>

extern "C" {

// Opens the map at path, its libraries looked for in ./gfx/ as the programs do, with
// tile_memory_mb as the tile budget; unless lazily, as tm_complete does, every tile the
// map names is loaded at once, so a library that cannot be used is told here. 1 on
// success, 0 with tm_message().
int tm_open(const char* path, int tile_memory_mb, unsigned layers, int lazily);

// Loads every tile the map names, in the drawing's order, and makes the map ready to draw
// with `layers`: the budget spent and the first failure as a clean opening has them, even
// after tiles drawn before. 1 on success, 0 with tm_message().
int tm_complete(unsigned layers);
// 1 once tm_complete (or an opening not lazy) has succeeded. Before, a tile is drawn from
// the tiles that reach it alone, and its failure says nothing of the map's.
int tm_is_complete();

// The last failure's message: what failed, then why on a second line.
const char* tm_message();

// Five ints: picture width, height, the zoom of the 1:1 level, the highest cell x and y.
const int32_t* tm_info();

// Tile (x, y) of zoom z: 256 x 256 RGBA, opaque, black beyond the picture. Below the
// 1:1 zoom each level is the one above halved by the 2 x 2 rounded mean.
const uint8_t* tm_tile(int z, int x, int y, unsigned layers);

// The viewer's readout for pixel (px, py) of the 1:1 picture with these layers shown.
const char* tm_readout(int px, int py, unsigned layers);

// The sheet of the first count tiles of library 3, width pixels wide, as RGBA;
// tm_sheet_height() gives its rows. count 0: every tile from 0 up to the first the
// library cannot give, whose reason tm_sheet_end() then holds; tm_sheet_count() says
// how many tiles the sheet has.
const uint8_t* tm_sheet(int width, int count);
int tm_sheet_height();
int tm_sheet_count();
const char* tm_sheet_end();
}
