// The whole current map rendered once into one picture.
#pragma once

#include <cstdint>

struct BITMAP;
struct map_data;

// The rendered map; null until the first build, destroyed by its callers before a rebuild.
extern BITMAP* map_image;

// Size of the picture of a map whose highest cell coordinates are max_x and max_y.
int map_image_width(int max_x, int max_y);
int map_image_height(int max_x, int max_y);

// Top-left corner of cell (x, y)'s 64 x 32 box on the picture.
int cell_origin_x(int x, int y, int max_y);
int cell_origin_y(int x, int y);

// Builds map_image from current_map (no image may exist); with centre, also sets
// map_scroll_x and map_scroll_y to show the middle of it.
void build_map_image(bool centre);
