// Where everything sits on the whole-map picture: pure arithmetic, shared by the renderer,
// the viewer's pointer readout and the exporters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace geo {

inline constexpr int cell_w = 64;
inline constexpr int cell_h = 32;
// Layer 7 is carried by the map file but never drawn.
inline constexpr int drawn_layers = 7;
inline constexpr unsigned all_layers = (1u << drawn_layers) - 1;

// The graphics library each drawn layer takes its tiles from; the fill comes from library 3.
inline constexpr int fill_library = 3;
constexpr int layer_library(int layer)
{
    constexpr int libraries[drawn_layers] = {3, 4, 5, 6, 6, 7, 3};
    return libraries[layer];
}
constexpr int layer_offset_x(int layer)
{
    constexpr int offsets[drawn_layers] = {0, 0, 0, -32, 0, 0, 0};
    return offsets[layer];
}
// Layer 5 is raised by 63 pixels, not 64: its pictures are drawn to that height.
constexpr int layer_offset_y(int layer)
{
    constexpr int offsets[drawn_layers] = {0, 0, 0, 0, 0, -63, -32};
    return offsets[layer];
}

// Size of the picture of a map whose highest cell coordinates are max_x and max_y.
constexpr int picture_width(int max_x, int max_y) { return (max_x + max_y + 10) * 32; }
constexpr int picture_height(int max_x, int max_y) { return (max_x + max_y + 18) * 16; }

// Top-left corner of cell (x, y)'s 64 x 32 box on the picture.
constexpr int cell_origin_x(int x, int y, int max_y) { return 32 * (x - y + max_y + 4); }
constexpr int cell_origin_y(int x, int y) { return 16 * (x + y + 8); }

// Where a w x h tile of layer L goes in the cell whose box starts at (origin_x, origin_y):
// its bottom-right corner on the box's, moved by the layer's offset.
constexpr int layer_tile_x(int layer, int origin_x, int tile_w) { return origin_x + cell_w + layer_offset_x(layer) - tile_w; }
constexpr int layer_tile_y(int layer, int origin_y, int tile_h) { return origin_y + cell_h + layer_offset_y(layer) - tile_h; }

// Scroll position that puts the middle of a picture of that size in the middle of the view.
// Each size is halved on its own: halving the difference would come out one lower
// whenever the picture is wider than an odd view.
constexpr int centred_scroll(int image_size, int view_size) { return image_size / 2 - view_size / 2; }

struct cell_pos {
    int x = 0, y = 0;
    bool operator==(const cell_pos&) const = default;
};

constexpr int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The cell whose diamond (the 64 x 32 rhombus inscribed in its box) holds the centre of
// pixel (px, py); nullopt where that point lies outside the map's cells. Doubled
// coordinates keep the centre whole, and make every test strict: a pixel centre never
// lies exactly on a diamond's edge, so each pixel belongs to one cell at most.
constexpr std::optional<cell_pos> cell_at(int px, int py, int max_x, int max_y)
{
    const int u = 2 * px + 1 - 64 * (max_y + 4);
    const int v = 2 * py + 1 - 256;
    const int x = floor_div(u + 2 * v - 64, 128);
    const int y = floor_div(2 * v - u + 64, 128);
    if (x < 0 || y < 0 || x > max_x || y > max_y)
        return std::nullopt;
    return cell_pos{x, y};
}

// The screen column (x - y) of the last cells whose boxes start at or left of picture
// column px, and the screen row (x + y) of the last whose boxes start at or above row py:
// the bounds of a walk (map/cells.h) over the cells near a part of the picture.
constexpr int screen_column_at(int px, int max_y) { return floor_div(px, 32) - max_y - 4; }
constexpr int screen_row_at(int py) { return floor_div(py, 16) - 8; }

// Position of the entry of layer L of cell (x, y) in a flat per-cell table of drawn layers.
constexpr std::size_t cell_layer_index(int x, int y, int layer, int max_x)
{
    return ((static_cast<std::size_t>(max_x) + 1) * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)) * drawn_layers +
           static_cast<std::size_t>(layer);
}

} // namespace geo
