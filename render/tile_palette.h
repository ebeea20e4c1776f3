// The sheet of numbered ground tiles (library 3) shown under the map view.
#pragma once

struct BITMAP;

// The sheet; null until the first frame builds it, then kept until the end.
extern BITMAP* tile_palette;

// Tiles per row of the sheet for a view of that width.
int palette_columns_for(int view_width);

// Builds tile_palette, SCREEN_W wide, with tiles 0 .. tiles003 - 1 and their numbers;
// "Can't allocate memory for tile palette" ends the process if it cannot be made.
void build_tile_palette();
