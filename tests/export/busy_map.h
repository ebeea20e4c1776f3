// Maps for the exporter tests: something on every layer, varied from cell to cell, drawn
// from the viewer fixture's libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file of a (max + 1)^2 map with busy_tiles(max) on it.
std::vector<uint8_t> busy_map_bytes(int max);

// The folder of graphics libraries those maps draw from (gfx003.tkx .. gfx007.tkx).
const std::string& busy_map_libraries();
