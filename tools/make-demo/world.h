// The demo world's map, planned cell by cell before it is written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/make-demo/tiles.h"

namespace demo {

constexpr int map_w = 64, map_h = 48;

enum terrain_rank : uint8_t { t_grass = 0, t_sand = 1, t_water = 2 };

struct world {
    // terrain at the corners of the cells: (map_w + 1) x (map_h + 1)
    std::vector<uint8_t> corner = std::vector<uint8_t>((map_w + 1) * (map_h + 1), t_grass);
    std::array<std::vector<int>, 8> layer;  // per cell, 0 for none
    std::vector<uint8_t> low_used = std::vector<uint8_t>(map_w * map_h, 0);     // a layer 1, 3, 4 or 6 piece
    std::vector<uint8_t> low_blocked = std::vector<uint8_t>(map_w * map_h, 0);  // no such piece may go here
    std::vector<uint8_t> stands = std::vector<uint8_t>(map_w * map_h, 0);       // something tall stands here
    std::vector<uint8_t> special = std::vector<uint8_t>(map_w * map_h, 0);      // road, plaza, field, bridge

    world()
    {
        for (auto& l : layer)
            l.assign(map_w * map_h, 0);
    }
    static bool inside(int x, int y) { return x >= 0 && y >= 0 && x < map_w && y < map_h; }
    uint8_t& at_corner(int x, int y) { return corner[y * (map_w + 1) + x]; }
    int& cell(int l, int x, int y) { return layer[l][y * map_w + x]; }
    bool all_grass(int x, int y)
    {
        return at_corner(x, y) == t_grass && at_corner(x + 1, y) == t_grass && at_corner(x + 1, y + 1) == t_grass &&
               at_corner(x, y + 1) == t_grass;
    }
    bool free_ground(int x, int y)
    {
        return inside(x, y) && all_grass(x, y) && !special[y * map_w + x] && !stands[y * map_w + x] &&
               !low_used[y * map_w + x];
    }

    // A piece drawn in the second pass at ground level (layers 1, 3, 4, 6).
    bool can_place_low(int x, int y) { return inside(x, y) && !low_blocked[y * map_w + x]; }
    void place_low(int l, int x, int y, int id)
    {
        if (!can_place_low(x, y))
            die("layer " + std::to_string(l) + " piece at " + std::to_string(x) + "," + std::to_string(y) +
                " would be drawn over by something behind it");
        cell(l, x, y) = id;
        low_used[y * map_w + x] = 1;
    }

    // Tall pictures of layer 5 go two cells further down the map than the cell they stand
    // on (the layer lifts them by two cell heights), so they are drawn after the cells just
    // in front of them; those cells must hold no piece that rises into the picture.
    bool can_stand(int x, int y)
    {
        if (!inside(x, y) || !inside(x + 2, y + 2) || stands[y * map_w + x])
            return false;
        for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
            if (low_used[(y + dy) * map_w + x + dx])
                return false;
        return true;
    }
    void stand(int x, int y, int id)
    {
        if (!can_stand(x, y))
            die("cannot stand a picture on " + std::to_string(x) + "," + std::to_string(y));
        cell(5, x + 2, y + 2) = id;
        stands[y * map_w + x] = 1;
        for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
            low_blocked[(y + dy) * map_w + x + dx] = 1;
    }
};


struct plan {
    world w;
    int fill_tile = 0;
};

// The whole world from the tiles drawn: the same map on every run.
plan build_world(const tile_ids& t);

} // namespace demo
