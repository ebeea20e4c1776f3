// The whole current map rendered once into one picture.
#pragma once

#include <cstddef>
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

// Where a w x h tile of layer L goes in the cell whose box starts at (origin_x, origin_y):
// its bottom-right corner on the box's, moved by the layer's offset.
int layer_tile_x(int layer, int origin_x, int tile_w);
int layer_tile_y(int layer, int origin_y, int tile_h);

// Scroll position that puts the middle of a picture of that size in the middle of the view.
int centred_scroll(int image_size, int view_size);

// Position of the entry of layer L of cell (x, y) in the flat per-cell table.
std::size_t cell_layer_index(int x, int y, int layer, int max_x);

// Calls visit(x, y) for every cell in screen order: rows of equal x + y from the top
// corner down, each from left to right.
template <typename Visit>
void for_each_cell_in_screen_order(int max_x, int max_y, Visit visit)
{
    for (int d = 0; d <= max_x + max_y; ++d) {
        int x = d < max_y ? 0 : d - max_y;
        int y = d < max_y ? d : max_y;
        for (; x <= max_x && y >= 0; ++x, --y)
            visit(x, y);
    }
}

// Builds map_image from current_map (no image may exist); with centre, also sets
// map_scroll_x and map_scroll_y to show the middle of it. Ends the process with
// "Can't allocate memory for map image (W x H)" if the picture cannot be made.
void build_map_image(bool centre);
