/*
 * Starts with no map, no back buffer and both views at their origin.
 */
#include "app/state.h"

map_data* current_map = nullptr;
std::string map_path;
int map_scroll_x = 0;
int map_scroll_y = 0;
int palette_scroll_y = 0;
BITMAP* back_buffer = nullptr;
