// The sheet of numbered ground tiles (library 3) shown under the map view.
#pragma once

#include "util/result.h"

struct BITMAP;
class tile_set;

// Tiles per row of the sheet for a view of that width.
int sheet_columns_for(int view_width);

// Rows of the sheet for that many tiles: just enough, so a full last row has none after it.
int sheet_rows_for(int tiles, int columns);

// A new sheet `width` pixels wide (made by factory, or a memory bitmap at the current
// colour depth when null) with tiles 0 .. tiles - 1 of library 3 in `columns` columns and
// their numbers; the caller owns it. "Can't allocate memory for tile palette" when a sheet
// of that size cannot be made, with the size on the second line.
util::result<BITMAP*> render_tile_sheet(tile_set& tiles, int count, int columns, int width,
                                        BITMAP* (*factory)(int w, int h) = nullptr);
