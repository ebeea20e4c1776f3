#include "render/pick.h"

#include <algorithm>
#include <span>

#include "gfx/tile_set.h"
#include "map/map_file.h"

map_cells::map_cells(const map_data& map)
    : max_x_(map.max_x), max_y_(map.max_y), fill_(map.fill_tile),
      ids_(static_cast<size_t>(map.max_x + 1) * static_cast<size_t>(map.max_y + 1) * geo::drawn_layers, 0)
{
    for (int layer = 0; layer < geo::drawn_layers; ++layer)
        for (const gfx_row& row : map.gfx_layers[static_cast<size_t>(layer)])
            for (const gfx_tile& t : row.tiles)
                if (t.x <= max_x_ && row.y <= max_y_)
                    ids_[geo::cell_layer_index(t.x, row.y, layer, max_x_)] = t.id;
}

util::result<void> map_cells::measure(tile_set& tiles)
{
    int tallest = 0, widest = 0;
    for (int y = 0; y <= max_y_; ++y)
        for (int x = 0; x <= max_x_; ++x)
            for (int layer = 0; layer < geo::drawn_layers; ++layer) {
                const uint16_t n = id(x, y, layer);
                if (n == 0)
                    continue;
                auto t = tiles.get(geo::layer_library(layer), n);
                if (!t)
                    return t.err();
                tallest = std::max(tallest, (*t)->height());
                widest = std::max(widest, (*t)->width());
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
    const int first_row = std::max(0, geo::floor_div(py - geo::cell_h, 16) - 8);
    int last_row = max_x + max_y;
    // Nor can rows whose tallest tile, raised as far as any layer is, ends above it.
    if (cells.tallest() > 0)
        last_row = std::min(last_row, geo::floor_div(py - geo::cell_h + 63 + cells.tallest(), 16) - 8 + 1);
    auto pass = [&](std::span<const int> order) -> util::result<pixel_owner> {
        for (int d = last_row; d >= first_row; --d) {
            int x = d < max_y ? 0 : d - max_y;
            int y = d < max_y ? d : max_y;
            // The row's last cell, the one drawn last.
            const int steps = std::min(max_x - x, y);
            x += steps;
            y -= steps;
            for (; x >= 0 && y <= max_y && x + y == d; --x, ++y) {
                const int ox = geo::cell_origin_x(x, y, max_y);
                const int oy = geo::cell_origin_y(x, y);
                for (auto it = order.rbegin(); it != order.rend(); ++it) {
                    const int layer = *it;
                    if (!(layers & (1u << layer)))
                        continue;
                    const int right = ox + geo::cell_w + geo::layer_offset_x(layer);
                    const int bottom = oy + geo::cell_h + geo::layer_offset_y(layer);
                    if (px >= right || py >= bottom)
                        continue;
                    if (cells.tallest() > 0 && (px < right - cells.widest() || py < bottom - cells.tallest()))
                        continue;
                    const uint16_t id = cells.id(x, y, layer);
                    if (id == 0)
                        continue;
                    auto t = tiles.get(geo::layer_library(layer), id);
                    if (!t)
                        return t.err();
                    const int w = (*t)->width(), h = (*t)->height();
                    if (covers(*t, geo::layer_tile_x(layer, ox, w), geo::layer_tile_y(layer, oy, h), px, py))
                        return pixel_owner{pixel_owner::kind::layer, layer, {x, y}, id};
                }
            }
        }
        return pixel_owner{};
    };
    for (std::span<const int> order : {std::span<const int>(geo::pass_2_layers), std::span<const int>(geo::pass_1_layers)}) {
        auto found = pass(order);
        if (!found || found->what != pixel_owner::kind::none)
            return found;
    }

    // The fill goes down first of all, cell by cell along y then x, its corner on the box's.
    auto fill = tiles.get(geo::fill_library, cells.fill_tile());
    if (!fill)
        return fill.err();
    for (int y = max_y; y >= 0; --y)
        for (int x = max_x; x >= 0; --x) {
            const int ox = geo::cell_origin_x(x, y, max_y), oy = geo::cell_origin_y(x, y);
            if (covers(*fill, ox, oy, px, py))
                return pixel_owner{pixel_owner::kind::fill, -1, {x, y}, cells.fill_tile()};
        }
    return pixel_owner{};
}
