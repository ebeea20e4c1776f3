// The sheet of numbered ground tiles (library 3) shown under the map view.
#pragma once

#include "gfx/image.h"
#include "util/result.h"

class tile_set;

// Tiles per row of the sheet for a view of that width.
int sheet_columns_for(int view_width);

// Rows of the sheet for that many tiles: just enough, so a full last row has none after it.
int sheet_rows_for(int tiles, int columns);

// A new sheet `width` pixels wide, at the tile set's depth, with tiles 0 .. tiles - 1 of
// library 3 in `columns` columns and their numbers in white on black in Allegro's 8 x 8
// font. "Can't allocate memory for tile palette" when a sheet of that size cannot be
// made, with the size on the second line.
util::result<gfx::image> render_tile_sheet(tile_set& tiles, int count, int columns, int width);

// text in the 8 x 8 font with its corner at (x, y) of target, clipped to it: every cell of
// a character in background, its glyph's pixels in foreground.
void draw_text(gfx::image_view target, int x, int y, const char* text, uint32_t foreground, uint32_t background);
