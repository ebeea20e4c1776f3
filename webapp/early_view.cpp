#include "webapp/early_view.h"

#include <optional>

#include "gfx/library_path.h"
#include "gfx/pe.h"
#include "gfx/tile_set.h"
#include "map/cells.h"
#include "map/geometry.h"
#include "util/text.h"

tile_sizes::~tile_sizes() = default;

util::result<dib_size> tile_sizes::get(int32_t library, int32_t id)
{
    auto found = known_.find({library, id});
    if (found != known_.end())
        return found->second;
    auto lib = libraries_.find(library);
    if (lib == libraries_.end()) {
        std::shared_ptr<pe_module> module;
        for (const std::string& folder : folders_) {
            const std::string existing = find_path_ignoring_case(library_path_in(folder, library));
            if (existing.empty())
                continue;
            module = TRY(pe_load(existing));
            break;
        }
        if (!module)
            return util::error{util::format_text("Failed to load library: %s", library_path_in(folders_.front(), library).c_str()),
                               "no such file"};
        lib = libraries_.emplace(library, std::move(module)).first;
    }
    dib_size size{blank_tile_w, blank_tile_h};
    if (id != 0) {
        const std::span<const uint8_t>* data = pe_find_bitmap(*lib->second, tile_resource_id(id));
        if (!data)
            return util::error{util::format_text("Failed to load tile: %i/%i", library, id), "no bitmap resource"};
        size = TRY(read_dib_size(data->data(), data->size()));
    }
    known_[{library, id}] = size;
    return size;
}

util::result<map_data> cells_reaching(const map_data& map, gfx::rect r, unsigned layers, tile_sizes& sizes)
{
    const cell_table table(map);
    const size_t columns = static_cast<size_t>(map.max_x) + 1;
    std::vector<uint8_t> near(columns * (static_cast<size_t>(map.max_y) + 1), 0);
    auto meets = [&](int x, int y, int w, int h) { return x < r.x + r.w && x + w > r.x && y < r.y + r.h && y + h > r.y; };
    const dib_size fill = TRY(sizes.get(geo::fill_library, map.fill_tile));
    // A cell whose fill reaches r keeps its layers, so that whether they cover its fill is
    // decided as in the whole map.
    for (int y = 0; y <= map.max_y; ++y)
        for (int x = 0; x <= map.max_x; ++x)
            if (meets(geo::cell_origin_x(x, y, map.max_y), geo::cell_origin_y(x, y), fill.width, fill.height))
                near[static_cast<size_t>(y) * columns + static_cast<size_t>(x)] = 1;
    std::optional<util::error> failure;
    walk_layer_tiles(table, {}, layers, walk_direction::forward, [&](int layer, int x, int y, uint16_t id) {
        auto size = sizes.get(geo::layer_library(layer), id);
        if (!size) {
            failure = size.err();
            return false;
        }
        const int tx = geo::layer_tile_x(layer, geo::cell_origin_x(x, y, map.max_y), size->width);
        const int ty = geo::layer_tile_y(layer, geo::cell_origin_y(x, y), size->height);
        if (meets(tx, ty, size->width, size->height))
            near[static_cast<size_t>(y) * columns + static_cast<size_t>(x)] = 1;
        return true;
    });
    if (failure)
        return *failure;
    map_data sub;
    sub.max_x = map.max_x;
    sub.max_y = map.max_y;
    sub.fill_tile = map.fill_tile;
    for (size_t layer = 0; layer < map.gfx_layers.size(); ++layer)
        for (const gfx_row& row : map.gfx_layers[layer]) {
            gfx_row kept{row.y, {}};
            for (const gfx_tile& t : row.tiles)
                if (row.y <= map.max_y && t.x <= map.max_x && near[static_cast<size_t>(row.y) * columns + t.x])
                    kept.tiles.push_back(t);
            if (!kept.tiles.empty())
                sub.gfx_layers[layer].push_back(std::move(kept));
        }
    return sub;
}
