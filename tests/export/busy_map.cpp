#include "tests/export/busy_tiles.h"

#include "map/map_file.h"
#include "tests/map/map_builder.h"

std::vector<placed_tile> busy_tiles(int max)
{
    std::vector<placed_tile> tiles;
    for (int y = 0; y <= max; ++y)
        for (int x = 0; x <= max; ++x) {
            const int h = (x * 7 + y * 13) % 17;
            if (h < 5)
                tiles.push_back({0, x, y, ground_id});
            if (h == 3 || h == 9)
                tiles.push_back({1, x, y, 1});
            if (h == 6)
                tiles.push_back({2, x, y, 1});
            if (h == 7)
                tiles.push_back({3, x, y, 1 + (x & 1)});
            if (h == 11)
                tiles.push_back({4, x, y, 2});
            if (h == 12 || h == 2)
                tiles.push_back({5, x, y, 1});
            if (h == 14)
                tiles.push_back({6, x, y, 7 * (1 + (y % 3))}); // the tall green sheet tiles
        }
    return tiles;
}

std::vector<uint8_t> grouped_map_bytes(int max, const std::vector<placed_tile>& tiles)
{
    map_data map;
    map.head_block.fill('x');
    map.max_x = static_cast<uint8_t>(max);
    map.max_y = static_cast<uint8_t>(max);
    map.fill_tile = static_cast<uint16_t>(fill_id);
    for (int layer = 0; layer < 8; ++layer)
        for (int y = 0; y <= max; ++y) {
            gfx_row row{static_cast<uint8_t>(y), {}};
            for (const placed_tile& t : tiles)
                if (t.layer == layer && t.y == y)
                    row.tiles.push_back({static_cast<uint8_t>(t.x), static_cast<uint16_t>(t.id)});
            if (!row.tiles.empty())
                map.gfx_layers.at(static_cast<std::size_t>(layer)).push_back(row);
        }
    return encode_map(map);
}


std::vector<uint8_t> busy_map_bytes(int max)
{
    return grouped_map_bytes(max, busy_tiles(max));
}

const std::string& busy_map_libraries()
{
    return tile_libraries();
}
