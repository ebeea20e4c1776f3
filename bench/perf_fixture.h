// The benchmarks' world: the largest map file the format allows and graphics libraries to draw it with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tiles of library 3, tile 0 included: the size of the default sheet.
inline constexpr int perf_sheet_tiles = 724;
// Tiles 1 .. perf_object_tiles of each of libraries 4 to 7.
inline constexpr int perf_object_tiles = 16;

// Bytes of the largest map file: 255 x 255 cells, every section and every layer at its
// most entries: 254 rows of 254 tiles, one for each cell whose x and y a one-byte number
// can reach (all but 253), so 254 x 254 cells of each layer are set.
std::vector<uint8_t> largest_map_bytes();

// Bytes of a 10 x 10 map with every layer of every cell set.
std::vector<uint8_t> small_map_bytes();

// Writes dir/gfx/gfx003.tkx .. gfx007.tkx, dir/largest.tkz and dir/small.tkz unless
// they are there already (dir is created); gives dir.
const std::string& make_perf_fixture(const std::string& dir);
