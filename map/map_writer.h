// The writing direction of the map file: a map_data back to the bytes the reader takes.
#pragma once

#include <cstdint>
#include <vector>

#include "map/map_file.h"
#include "util/result.h"

// The file bytes of map, every number in its canonical form (the encoder's: digits 1..253,
// filler 254), so parse_map gives map back and a file that already uses that form comes
// out byte for byte. The three header bytes the reader skips are written as the upper
// three bytes of head_number's four-byte form, that is 254, 254, 254: head_number sits
// where a four-byte number begins and those bytes are its filler.
// Two values have only a non-canonical form: a one-byte 254 (byte 255) and two-byte
// numbers above 64008 (a digit byte 255); they are written that way. Values no file can
// hold (a one-byte field of 253 or above 254, a two-byte field with no byte pair for it,
// a list longer than 254 or exactly 253) are refused with the field named in the error.
util::result<std::vector<uint8_t>> write_map(const map_data& map);

// The file bytes of map written over an original file, so that what did not change keeps
// its bytes: the original whole when it holds map, else the original bytes of every part
// (the header, each section, each layer) whose values are unchanged, the canonical form of
// the others, and whatever the original held after its last layer. An original that is no
// map file gives write_map's bytes.
util::result<std::vector<uint8_t>> write_map_over(const map_data& map, const std::vector<uint8_t>& original);
