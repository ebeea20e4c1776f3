#include "render/drawing_work.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "gfx/tile_set.h"
#include "map/cells.h"
#include "map/geometry.h"

util::result<uint64_t> tile_pixels_drawn(const map_data& map, tile_set& tiles, const render_options& options,
                                         util::thread_pool& pool, gfx::rect r)
{
    const cell_table table(map);
    // Every tile met, once, in the order the drawing meets them: the fill, then the layers.
    std::vector<tile_key> met{tile_key{geo::fill_library, table.fill_tile()}};
    std::map<std::pair<int, int>, size_t> slot{{{geo::fill_library, table.fill_tile()}, 0}};
    walk_layer_tiles(table, {}, options.layers, walk_direction::forward, [&](int layer, int, int, uint16_t id) {
        if (slot.try_emplace({geo::layer_library(layer), id}, met.size()).second)
            met.push_back(tile_key{geo::layer_library(layer), id});
    });
    const std::vector<const tile*> got = TRY(tiles.get_all(met, pool));

    auto clipped = [&](int x, int y, int w, int h) {
        const int64_t left = std::max<int64_t>(x, r.x), right = std::min<int64_t>(int64_t{x} + w, int64_t{r.x} + r.w);
        const int64_t top = std::max<int64_t>(y, r.y), bottom = std::min<int64_t>(int64_t{y} + h, int64_t{r.y} + r.h);
        return right > left && bottom > top ? static_cast<uint64_t>((right - left) * (bottom - top)) : uint64_t{0};
    };
    const tile& fill = *got[0];
    uint64_t drawn = 0;
    for (int y = 0; y <= table.max_y(); ++y)
        for (int x = 0; x <= table.max_x(); ++x)
            drawn += clipped(geo::cell_origin_x(x, y, table.max_y()), geo::cell_origin_y(x, y), fill.width(),
                             fill.height());
    walk_layer_tiles(table, {}, options.layers, walk_direction::forward, [&](int layer, int x, int y, uint16_t id) {
        const tile& t = *got[slot.at({geo::layer_library(layer), id})];
        drawn += clipped(geo::layer_tile_x(layer, geo::cell_origin_x(x, y, table.max_y()), t.width()),
                         geo::layer_tile_y(layer, geo::cell_origin_y(x, y), t.height()), t.width(), t.height());
    });
    return drawn;
}
