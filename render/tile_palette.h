// The sheet of numbered ground tiles (library 3) shown under the map view.
#pragma once

struct BITMAP;

// The sheet; null until the first frame builds it, then kept until the end.
extern BITMAP* tile_palette;

// Tiles per row of the sheet for a view of that width (64 or more; start-up refuses less).
int palette_columns_for(int view_width);

// Rows of the sheet for that many tiles: just enough, so a full last row has none after it.
int palette_rows_for(int tiles, int columns);

// Width of the sheet: SCREEN_W, or the width setting when no screen mode is set
// (the headless renderer runs without one).
int palette_sheet_width();

// Builds tile_palette, palette_sheet_width() wide, with tiles 0 .. tiles003 - 1 and their
// numbers; "Can't allocate memory for tile palette" ends the process if it cannot be made.
void build_tile_palette();
