// The tiles of the exporter tests' busy maps, for tests that take layers away.
#pragma once

#include "tests/export/busy_map.h"
#include "tests/app/viewer/fixture.h"

// Tiles on every layer of a (max + 1)^2 map, varied enough that a band or a crop in the
// wrong place shows.
std::vector<placed_tile> busy_tiles(int max);

// The file of a max x max map with those tiles and the fixture's fill, a row per layer
// and y (the format allows at most 252 rows to a layer, so no row per tile).
std::vector<uint8_t> grouped_map_bytes(int max, const std::vector<placed_tile>& tiles);
