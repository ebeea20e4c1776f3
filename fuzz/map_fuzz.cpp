// Any bytes: the map reader either builds a map or refuses with a reason, never reading
// outside the input.
#include <cstdint>
#include <cstdlib>

#include "map/map_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    util::result<map_data> map = parse_map(data, size);
    // A refusal always says why, in words and by its code or kind.
    if (!map && (map.err().why.empty() ||
                 (map_error_of(map.err()) == map_error::none && map.err().kind != util::error_kind::out_of_memory)))
        std::abort();
    if (map) {
        // Touch what the renderer walks, so a list sized wrong shows up here.
        volatile uint32_t sum = map->max_x + map->max_y + map->fill_tile;
        for (const auto& layer : map->gfx_layers)
            for (const gfx_row& row : layer)
                for (const gfx_tile& tile : row.tiles)
                    sum = sum + tile.x + tile.id + row.y;
        (void)sum;
    }
    return 0;
}
