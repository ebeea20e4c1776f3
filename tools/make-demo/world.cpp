// The demo world's plan: a river with sand banks, roads and a bridge, a walled manor, a
// village, a raised plateau, woods and small things, built step by step from one seed.
// Each step leaves every picture where the viewer's drawing order shows it whole.

#include "tools/make-demo/world.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace demo {

namespace {

constexpr int high_road_y = 16, lane_x = 30;

double river_centre(double x)
{
    return 30.5 + 3.6 * std::sin(x * 0.12) + 1.6 * std::sin(x * 0.29 + 1.0);
}

// Cells of the road network.
struct roads {
    std::vector<uint8_t> on = std::vector<uint8_t>(map_w * map_h, 0);
    bool at(int x, int y) const { return world::inside(x, y) && on[y * map_w + x]; }
    void set(int x, int y)
    {
        if (world::inside(x, y))
            on[y * map_w + x] = 1;
    }
};

void shape_terrain(world& w)
{
    // --- terrain at the corners: the river, with sand banks ---
    for (int y = 0; y <= map_h; ++y)
        for (int x = 0; x <= map_w; ++x) {
            double d = std::abs(y - river_centre(x));
            double width = 2.1 + 0.6 * std::sin(x * 0.5 + 2);
            if (d < width)
                w.at_corner(x, y) = t_water;
            else if (d < width + 1.0 + 0.8 * hash_unit(x, y, 5))
                w.at_corner(x, y) = t_sand;
        }
    // a pond in the south meadow
    for (int y = 37; y <= 47; ++y)
        for (int x = 6; x <= 18; ++x) {
            double dx = (x - 12.0) / 3.6, dy = (y - 42.5) / 2.7;
            double d = dx * dx + dy * dy + 0.3 * (hash_unit(x, y, 6) - 0.5);
            if (d < 0.7)
                w.at_corner(x, y) = t_water;
            else if (d < 1.4 && w.at_corner(x, y) == t_grass)
                w.at_corner(x, y) = t_sand;
        }
    // water never meets grass at a cell: the grass corners of such a cell turn to sand
    for (bool changed = true; changed;) {
        changed = false;
        for (int y = 0; y < map_h; ++y)
            for (int x = 0; x < map_w; ++x) {
                uint8_t* c[4] = {&w.at_corner(x, y), &w.at_corner(x + 1, y), &w.at_corner(x + 1, y + 1),
                                 &w.at_corner(x, y + 1)};
                bool water = false, grass = false;
                for (auto* k : c) {
                    water |= *k == t_water;
                    grass |= *k == t_grass;
                }
                if (water && grass) {
                    for (auto* k : c)
                        if (*k == t_grass)
                            *k = t_sand;
                    changed = true;
                }
            }
    }
}

roads lay_roads(world& w)
{
    // --- roads: the high road along x, and the lane south over the bridge ---
    roads rd;
    for (int x = 0; x < map_w; ++x)
        rd.set(x, high_road_y);
    for (int y = high_road_y; y < map_h; ++y)
        rd.set(lane_x, y);
    // a track to the fields, and one up to the foot of the plateau
    for (int x = lane_x + 1; x <= 44; ++x)
        rd.set(x, 38);
    for (int y = 13; y < high_road_y; ++y)
        rd.set(47, y);

    // the village square around the crossing
    for (int y = high_road_y - 2; y <= high_road_y + 2; ++y)
        for (int x = lane_x - 2; x <= lane_x + 2; ++x)
            w.special[y * map_w + x] = 1;
    return rd;
}

// Layer 0 everywhere; the cells of the road that cross water, which the bridge takes.
std::vector<uint8_t> lay_ground(world& w, const tile_ids& t, const roads& rd, rng& r)
{
    // --- ground layer ---
    auto ground_at = [&](int x, int y) -> int {
        uint8_t c[4] = {w.at_corner(x, y), w.at_corner(x + 1, y), w.at_corner(x + 1, y + 1), w.at_corner(x, y + 1)};
        uint8_t lo = *std::min_element(c, c + 4), hi = *std::max_element(c, c + 4);
        if (lo == hi) {
            if (lo == t_water)
                return t.water[r.range(0, 2)];
            if (lo == t_sand)
                return t.sand[r.range(0, 2)];
            double p = r.unit();
            return p < 0.45 ? t.grass[0] : t.grass[1 + r.range(0, 2)];
        }
        int mask = 0;
        for (int i = 0; i < 4; ++i)
            if (c[i] == hi)
                mask |= 1 << i;
        return lo == t_grass ? t.grass_sand[mask] : t.sand_water[mask];
    };
    std::vector<uint8_t> bridge(map_w * map_h, 0);
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x) {
            int id = ground_at(x, y);
            bool grass = w.all_grass(x, y);
            if (w.special[y * map_w + x] && grass) {
                id = t.stone[r.range(0, 2)];
            } else if (rd.at(x, y) && grass) {
                // arms toward every neighbour on the road, the square or the bridge
                auto joins = [&](int nx, int ny) {
                    return rd.at(nx, ny) || (world::inside(nx, ny) && w.special[ny * map_w + nx]);
                };
                int arms = (joins(x - 1, y) ? 1 : 0) | (joins(x + 1, y) ? 2 : 0) | (joins(x, y - 1) ? 4 : 0) |
                           (joins(x, y + 1) ? 8 : 0);
                // the road runs off the map at its ends
                if (x == 0 || x == map_w - 1)
                    arms |= x == 0 ? 1 : 2;
                if (y == map_h - 1)
                    arms |= 8;
                id = t.road[arms ? arms : 15];
                w.special[y * map_w + x] = 1;
            } else if (rd.at(x, y)) {
                bridge[y * map_w + x] = 1;
                w.special[y * map_w + x] = 1;
            }
            w.cell(0, x, y) = id;
        }
    // fields east of the lane, south of the river
    for (int y = 40; y <= 45; ++y)
        for (int x = 34; x <= 46; ++x)
            if (w.all_grass(x, y) && !w.special[y * map_w + x]) {
                w.cell(0, x, y) = t.field[(x / 4) % 2];
                w.special[y * map_w + x] = 1;
            }
    return bridge;
}

void raise_plateau(world& w, const tile_ids& t)
{
    // --- the plateau in the north-east: raised blocks standing on their footprints ---
    // Long straight edges with a few steps read as a cliff; a ragged outline does not.
    std::vector<uint8_t> plateau(map_w * map_h, 0);
    for (int y = 2; y <= 11; ++y)
        for (int x = 45; x <= 60; ++x) {
            bool cut = (x >= 56 && y >= 9) || (x <= 47 && y <= 4) || (x <= 46 && y >= 10) || (x >= 59 && y <= 3);
            if (!cut && w.free_ground(x, y))
                plateau[y * map_w + x] = 1;
        }
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x)
            if (plateau[y * map_w + x]) {
                // the block of footprint (x, y) is the layer 6 entry of the cell in front
                double p = hash_unit(x, y, 10);
                int id = p < 0.15 ? t.raised[2] : p < 0.45 ? t.raised[1] : t.raised[0];
                w.place_low(6, x + 1, y + 1, id);
                w.stands[y * map_w + x] = 1;
                // nothing at ground level right in front: the cliff is drawn after it
                for (auto [dx, dy] : {std::pair{1, 0}, {0, 1}, {1, 1}})
                    if (world::inside(x + dx, y + dy))
                        w.low_blocked[(y + dy) * map_w + x + dx] = 1;
            }
    // A stand of pines up there. A tree on the plateau goes, like any tall picture, two
    // cells down the map; the block in that cell belongs to the footprint in front of the
    // tree and lies below its foot, so drawing the block after the tree is right.
    const std::pair<int, int> high_pines[] = {{50, 4}, {52, 3}, {51, 6}, {54, 5}, {49, 7}, {56, 4}, {53, 8}};
    for (auto [x, y] : high_pines)
        if (plateau[y * map_w + x] && plateau[(y + 1) * map_w + x + 1]) {
            w.cell(5, x + 2, y + 2) = t.high_pine;
        }
}

void build_crossings(world& w, const tile_ids& t, const std::vector<uint8_t>& bridge)
{
    // --- the bridge over the river ---
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x)
            if (bridge[y * map_w + x]) {
                w.cell(2, x, y) = t.deck[1];
                w.place_low(1, x, y, t.rails[1]);
            }

    // --- a landing stage into the river below the village ---
    for (int y = 20, n = 0; y < map_h && n < 4; ++y)
        if (!w.all_grass(38, y) && !w.special[y * map_w + 38]) {
            w.cell(2, 38, y) = t.deck[1];
            w.special[y * map_w + 38] = 1;
            ++n;
        }
}

void build_manor(world& w, const tile_ids& t)
{
    // --- the walled manor west of the lane, south of the high road ---
    const int ya = 19, yb = 24, xa = 20, xb = 26;  // the yard's cells
    for (int y = ya; y <= yb; ++y) {
        bool gate = y == 21;
        w.place_low(4, xb, y, t.wall[gate ? 3 : 0][0]);        // east side, gate to the lane
        w.place_low(4, xa - 1, y, t.wall[y == 22 ? 1 : 0][0]);  // west side
    }
    for (int x = xa; x <= xb; ++x) {
        w.place_low(3, x, yb, t.wall[x % 3 == 0 ? 1 : 2][1]);  // south side, battlements
        w.place_low(3, x, ya - 1, t.wall[0][1]);               // north side
    }
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x)
            w.special[y * map_w + x] = 1;
    w.stand(xa + 1, ya + 1, t.tower);
    w.stand(xa + 3, ya, t.house[3]);
    w.stand(xa + 1, ya + 3, t.oak[0]);
    // a paved way from the gate to the tower's door
    for (int x = xa + 1; x <= xb; ++x)
        w.cell(0, x, 21) = t.stone[x % 3];
    w.cell(2, xa + 3, ya + 4) = t.flowers[0];
    w.cell(2, xa + 2, ya + 4) = t.flowers[3];
    // a path from the gate to the lane
    w.cell(2, xb + 1, 21) = t.stones[0];
    w.cell(2, xb + 2, 21) = t.stones[0];
}

void build_village(world& w, const tile_ids& t)
{
    // --- village houses along the high road ---
    struct site {
        int x, y, style;
    };
    const site houses[] = {
        // along the high road, north side
        {20, 13, 0}, {23, 14, 1}, {26, 13, 2}, {34, 13, 0}, {37, 14, 3}, {40, 13, 1}, {43, 14, 2},
        // a second row behind them
        {21, 10, 2}, {25, 11, 3}, {28, 10, 0}, {33, 10, 1}, {36, 11, 2}, {40, 10, 0},
        // south of the road, down towards the river
        {33, 18, 1}, {36, 19, 3}, {39, 18, 2}, {42, 19, 0}, {33, 21, 0}, {36, 22, 2}, {40, 22, 1},
        // across the bridge
        {27, 37, 3}, {32, 36, 0}, {27, 41, 1}, {24, 35, 2}, {32, 42, 2}, {34, 32, 1},
    };
    for (const site& s : houses)
        if (w.can_stand(s.x, s.y) && w.free_ground(s.x, s.y))
            w.stand(s.x, s.y, t.house[s.style]);
    // the well on the square, a signpost at the crossing
    w.place_low(1, lane_x, high_road_y, t.well);
    w.place_low(1, lane_x + 3, high_road_y + 1, t.signpost);
    // yards: crates, barrels, wood and a fenced garden
    const std::pair<int, int> clutter[] = {{24, 14}, {35, 14}, {38, 20}, {41, 14}, {32, 19}, {26, 11}, {37, 10}};
    int n = 0;
    for (auto [x, y] : clutter) {
        if (!w.free_ground(x, y) || !w.can_place_low(x, y))
            continue;
        int pick[] = {t.crates[0], t.barrel, t.woodpile, t.crates[1], t.hay, t.barrel, t.crates[1]};
        w.place_low(1, x, y, pick[n++ % 7]);
    }
}

void build_enclosures(world& w, const tile_ids& t, const roads& rd)
{
    // a hedged garden east of the village
    {
        const int gx0 = 45, gx1 = 48, gy0 = 18, gy1 = 21;
        for (int y = gy0; y <= gy1; ++y) {
            w.place_low(4, gx1, y, t.wall[4][0]);
            if (w.can_place_low(gx0 - 1, y))
                w.place_low(4, gx0 - 1, y, t.wall[4][0]);
        }
        for (int x = gx0; x <= gx1; ++x) {
            w.place_low(3, x, gy1, t.wall[4][1]);
            if (x != gx0 + 1)
                w.place_low(3, x, gy0 - 1, t.wall[4][1]);
        }
        for (int y = gy0; y <= gy1; ++y)
            for (int x = gx0; x <= gx1; ++x) {
                w.cell(2, x, y) = t.flowers[(x + y) % 4];
                w.special[y * map_w + x] = 1;
            }
    }
    // a palisade pen with hay by the fields track
    {
        const int px0 = 36, px1 = 39, py0 = 34, py1 = 36;
        for (int y = py0; y <= py1; ++y) {
            if (w.all_grass(px1, y) && w.can_place_low(px1, y))
                w.place_low(4, px1, y, t.wall[5][0]);
            if (w.all_grass(px0 - 1, y) && w.can_place_low(px0 - 1, y))
                w.place_low(4, px0 - 1, y, t.wall[5][0]);
        }
        for (int x = px0; x <= px1; ++x) {
            if (w.all_grass(x, py1) && w.can_place_low(x, py1) && x != px0 + 1)
                w.place_low(3, x, py1, t.wall[5][1]);
            if (w.all_grass(x, py0 - 1) && w.can_place_low(x, py0 - 1))
                w.place_low(3, x, py0 - 1, t.wall[5][1]);
        }
        for (int y = py0; y <= py1; ++y)
            for (int x = px0; x <= px1; ++x)
                w.special[y * map_w + x] = 1;
        if (w.can_place_low(px0 + 1, py0))
            w.place_low(1, px0 + 1, py0, t.hay);
    }
    // fences around the fields: along their north edge and east end
    for (int x = 34; x <= 46; ++x)
        if (w.can_place_low(x, 39) && !w.low_used[39 * map_w + x] && !rd.at(x, 39) && w.all_grass(x, 39))
            w.place_low(1, x, 39, t.fence[1 | 2]);
    for (int y = 40; y <= 45; ++y)
        if (w.can_place_low(47, y) && w.all_grass(47, y))
            w.place_low(1, 47, y, t.fence[4 | 8]);
}

void plant_trees(world& w, const tile_ids& t, rng& r)
{
    // --- forest in the north-west, and a wood in the south-east ---
    auto plant = [&](int x, int y) {
        if (!w.free_ground(x, y) || !w.can_stand(x, y))
            return;
        double p = r.unit();
        int id = p < 0.38 ? t.pine[1] : p < 0.6 ? t.pine[0] : p < 0.85 ? t.oak[1] : t.oak[0];
        w.stand(x, y, id);
    };
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x) {
            double forest = 0;
            if (x < 18 && y < 28)
                forest = 0.72 - 0.02 * std::max(0, x - 12);
            if (x > 50 && y > 33)
                forest = 0.5;
            if (std::abs(y - high_road_y) <= 1)
                forest = 0;  // keep the road clear
            if (forest > 0 && r.unit() < forest)
                plant(x, y);
        }
    // an orchard east of the village, in rows
    for (int y = 19; y <= 27; y += 2)
        for (int x = 52; x <= 60; x += 2)
            if (w.free_ground(x, y) && w.can_stand(x, y))
                w.stand(x, y, t.oak[0]);
    // single trees about the meadows and along the river
    const std::pair<int, int> lone[] = {{12, 36}, {8, 42}, {22, 44}, {26, 38}, {47, 28}, {53, 20}, {58, 24},
                                        {18, 33}, {4, 34},  {44, 24}, {31, 6},  {20, 5},  {60, 15}, {50, 45}};
    for (auto [x, y] : lone)
        plant(x, y);
}

void scatter_details(world& w, const tile_ids& t, const roads& rd, rng& r)
{
    // --- small things on the ground and beside it ---
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x) {
            if (!w.free_ground(x, y) || w.cell(2, x, y))
                continue;
            double p = r.unit();
            bool wood = (x < 18 && y < 28) || (x > 50 && y > 33);
            if (wood && p < 0.25)
                w.cell(2, x, y) = p < 0.12 ? t.mushrooms : t.tall_grass;
            else if (!wood && y > 34 && p < 0.22)
                w.cell(2, x, y) = t.flowers[r.range(0, 3)];
            else if (!wood && p < 0.06)
                w.cell(2, x, y) = t.flowers[r.range(0, 3)];
            else if (p < 0.1)
                w.cell(2, x, y) = t.tall_grass;
        }
    for (int i = 0; i < 40; ++i) {
        int x = r.range(0, map_w - 1), y = r.range(0, map_h - 1);
        if (!w.free_ground(x, y) || !w.can_place_low(x, y))
            continue;
        double p = r.unit();
        w.place_low(1, x, y, p < 0.35 ? t.rock[0] : p < 0.5 ? t.rock[1] : t.bush[r.range(0, 1)]);
    }
    // puddles on the roads
    for (int i = 0; i < 6; ++i) {
        int x = i < 3 ? 6 + i * 7 : lane_x;
        int y = i < 3 ? high_road_y : 40 + (i - 3) * 2;
        if (rd.at(x, y) && w.cell(2, x, y) == 0)
            w.cell(2, x, y) = t.puddle[i % 2];
    }
    // rocks at the foot of the plateau's south-west cliff
    for (int x = 44; x <= 52; x += 3)
        for (int y = 12; y <= 14; ++y)
            if (w.free_ground(x, y) && w.can_place_low(x, y) && !w.cell(1, x, y)) {
                w.place_low(1, x, y, t.rock[(x + y) % 2]);
                break;
            }
}

void finish(plan& p)
{
    world& w = p.w;
    // --- the fill tile shows wherever layer 0 would repeat it ---
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x)
            if (w.cell(0, x, y) == p.fill_tile)
                w.cell(0, x, y) = 0;

    // --- layer 7 is carried in the file but never drawn ---
    w.cell(7, 30, 16) = 1;
    w.cell(7, 30, 40) = 2;
    w.cell(7, 23, 21) = 3;
}

} // namespace

plan build_world(const tile_ids& t)
{
    plan p;
    world& w = p.w;
    // One sequence for every step, in this order: a step added in between changes the world.
    rng r(77);
    p.fill_tile = t.grass[0];
    shape_terrain(w);
    roads rd = lay_roads(w);
    std::vector<uint8_t> bridge = lay_ground(w, t, rd, r);
    raise_plateau(w, t);
    build_crossings(w, t, bridge);
    build_manor(w, t);
    build_village(w, t);
    build_enclosures(w, t, rd);
    plant_trees(w, t, r);
    scatter_details(w, t, rd, r);
    finish(p);
    return p;
}

} // namespace demo
