// The data files of the map page: the per-cell table its readout shows, and the script
// that hands it and the picture's sizes to the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct map_data;

// cells.bin, little-endian throughout:
//   offset 0  "TKCL"           magic
//   offset 4  uint16 version   1
//   offset 6  uint8  max_x, uint8 max_y
//   offset 8  uint16 fill tile
//   offset 10 uint16 layers per cell (8)
//   offset 12 one entry per cell, y outer and x inner ((max_x + 1) * (max_y + 1) of them),
//             each the tile id of layers 0..7 as uint16; 0: nothing on that layer.
// Within a layer the last entry of the map for a cell wins; entries beyond the map are
// left out, as the picture leaves them out.
inline constexpr int cells_header_size = 12;
inline constexpr int cells_layers = 8;
std::vector<uint8_t> encode_cells(const map_data& map);

// The text as a JSON string literal, quotes included; safe inside a <script> element.
std::string json_string(const std::string& text);

// The text with &, <, >, " and ' escaped for HTML.
std::string html_escaped(const std::string& text);

// map.js: sets window.tarnmapMap to the map's name, the picture's size, the zoom of its
// 1:1 level and cells.bin in base64. A page opened from file:// may not fetch its own
// files, but it may run a script beside it.
std::string map_script(const std::string& name, int width, int height, int top_zoom,
                       const std::vector<uint8_t>& cells);
