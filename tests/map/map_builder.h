// Test-side writer of map files, the inverse of the reader for well-formed numbers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "map/map_file.h"

// The file bytes of map, every number written by encode_number. One-byte fields must be
// 0..252, two-byte fields 0..64008 and every list at most 252 long (else std::invalid_argument).
// The three unused header bytes take the given values.
std::vector<uint8_t> encode_map(const map_data& map, std::array<uint8_t, 3> unused = {0, 0, 0});

// A small map in which every section and every layer holds something, its numbers all
// different where the field width allows.
map_data sample_map();

// The file bytes at offsets 0..58 of a map with every count zero.
std::vector<uint8_t> empty_map_file();
