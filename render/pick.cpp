#include "render/pick.h"

#include <algorithm>

#include "gfx/tile_set.h"
#include "map/map_file.h"

util::result<void> map_cells::measure(tile_set& tiles)
{
    int tallest = 0, widest = 0;
    for (int y = 0; y <= max_y(); ++y)
        for (int x = 0; x <= max_x(); ++x)
            for (int layer = 0; layer < geo::drawn_layers; ++layer) {
                const uint16_t n = id(x, y, layer);
                if (n == 0)
                    continue;
                const tile* t = TRY(tiles.get(geo::layer_library(layer), n));
                tallest = std::max(tallest, t->height());
                widest = std::max(widest, t->width());
            }
    tallest_ = tallest;
    widest_ = widest;
    return {};
}

namespace {

// Whether the tile drawn with its corner at (tx, ty) shows a pixel of its own at (px, py).
bool covers(const tile* t, int tx, int ty, int px, int py)
{
    return t->sprite.opaque(px - tx, py - ty);
}

} // namespace

util::result<pixel_owner> owner_of_pixel(const map_cells& cells, tile_set& tiles, unsigned layers, int px, int py)
{
    const int max_x = cells.max_x(), max_y = cells.max_y();
    if (px < 0 || py < 0 || px >= geo::picture_width(max_x, max_y) || py >= geo::picture_height(max_x, max_y))
        return pixel_owner{};

    // Every layer's tile ends at or above its box's bottom edge, so rows whose boxes end
    // above the point cannot reach it; the walk goes from the last drawn backwards.
    drawing_range range;
    range.layers = layers;
    range.tiles.first_row = std::max(0, geo::floor_div(py - geo::cell_h, 16) - 8);
    // Nor can rows whose tallest tile, raised as far as any layer is, ends above it.
    if (cells.tallest() > 0)
        range.tiles.last_row = geo::floor_div(py - geo::cell_h + 63 + cells.tallest(), 16) - 8 + 1;

    util::result<pixel_owner> found = pixel_owner{};
    // The fill's picture, looked up when the walk first comes to it.
    const tile* fill = nullptr;
    walk_drawn_tiles(cells.table(), range, walk_direction::reverse, [&](int layer, int x, int y, uint16_t id) {
        const int ox = geo::cell_origin_x(x, y, max_y);
        const int oy = geo::cell_origin_y(x, y);
        if (layer == fill_layer) {
            // The fill goes down first of all, its corner on the box's.
            if (!fill) {
                auto t = tiles.get(geo::fill_library, id);
                if (!t) {
                    found = t.err();
                    return false;
                }
                fill = *t;
            }
            if (!covers(fill, ox, oy, px, py))
                return true;
            found = pixel_owner{pixel_owner::kind::fill, -1, {x, y}, id};
            return false;
        }
        const int right = ox + geo::cell_w + geo::layer_offset_x(layer);
        const int bottom = oy + geo::cell_h + geo::layer_offset_y(layer);
        if (px >= right || py >= bottom)
            return true;
        if (cells.tallest() > 0 && (px < right - cells.widest() || py < bottom - cells.tallest()))
            return true;
        auto t = tiles.get(geo::layer_library(layer), id);
        if (!t) {
            found = t.err();
            return false;
        }
        const int w = (*t)->width(), h = (*t)->height();
        if (!covers(*t, geo::layer_tile_x(layer, ox, w), geo::layer_tile_y(layer, oy, h), px, py))
            return true;
        found = pixel_owner{pixel_owner::kind::layer, layer, {x, y}, id};
        return false;
    });
    return found;
}
