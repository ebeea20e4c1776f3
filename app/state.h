// The viewer's process-wide state that every module may read: the current map and the view.
#pragma once

#include <string>

struct BITMAP;
struct map_data;

// The map shown, from load_map, and the path it came from; replaced by reload and open.
extern map_data* current_map;
extern std::string map_path;

// Where the two views start in map_image and tile_palette; kept at 0 or above by the input step.
extern int map_scroll_x;
extern int map_scroll_y;
extern int palette_scroll_y;

// Receives every frame before it goes to the screen.
extern BITMAP* back_buffer;
