// Map files for the tests: the map writer's bytes, and a sample map that fills every section.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "map/map_file.h"

// The file bytes of map as write_map gives them (std::invalid_argument where it refuses),
// with the three header bytes the reader skips set to the given values.
std::vector<uint8_t> encode_map(const map_data& map, std::array<uint8_t, 3> unused = {0, 0, 0});

// A small map in which every section and every layer holds something, its numbers all
// different where the field width allows.
map_data sample_map();

// The file bytes at offsets 0..58 of a map with every count zero.
std::vector<uint8_t> empty_map_file();
