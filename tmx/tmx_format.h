// What the TMX writer and reader agree on: the names and properties that carry a map's
// layers through Tiled, and where a tile object stands. Inside tmx/ only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "gfx/library_path.h"
#include "map/geometry.h"
#include "map/map_file.h"
#include "tmx/tmx_file.h"

namespace tmx_format {

// Each library's tileset gets a range of gids wide enough for every two-byte id.
inline constexpr uint32_t gid_range = 65536;
// The flags Tiled keeps in a gid's top bits: flips and the hexagonal turn.
inline constexpr uint32_t gid_flags = 0xF0000000u;

using geo::cell_h;
using geo::cell_w;

inline constexpr const char* fill_layer_name = "fill";
inline constexpr const char* tkz_property = "tkz";
inline constexpr const char* layer_property = "layer";
inline constexpr const char* library_property = "library";
inline constexpr const char* library_file_property = "library_file";
// Of an object group: the layers its objects belong to, "0,2" or "fill".
inline constexpr const char* group_layers_property = "layers";
// The layer property of a fill object.
inline constexpr int fill_layer_value = -1;

inline std::string layer_name(int layer) { return "layer " + std::to_string(layer); }

// The header numbers that travel as map properties, so a user sees and may change them.
struct header_field {
    const char* name;
    uint32_t map_data::*wide;
    uint8_t map_data::*byte;
    uint16_t map_data::*word;
};
inline constexpr header_field header_fields[] = {
    {"head_number", &map_data::head_number, nullptr, nullptr},
    {"head_byte_1", nullptr, &map_data::head_byte_1, nullptr},
    {"head_byte_2", nullptr, &map_data::head_byte_2, nullptr},
    {"head_byte_3", nullptr, &map_data::head_byte_3, nullptr},
    {"head_byte_4", nullptr, &map_data::head_byte_4, nullptr},
    {"head_word", nullptr, nullptr, &map_data::head_word},
    {"head_byte_5", nullptr, &map_data::head_byte_5, nullptr},
    {"head_byte_6", nullptr, &map_data::head_byte_6, nullptr},
    {"head_byte_7", nullptr, &map_data::head_byte_7, nullptr},
    {"head_byte_8", nullptr, &map_data::head_byte_8, nullptr},
    {"head_byte_9", nullptr, &map_data::head_byte_9, nullptr},
};

// The anchor of a tile object in Tiled's isometric object coordinates, where a cell is
// cell_h units along each axis: the cell box's bottom-right corner moved by the layer's
// offset on the screen. Object coordinates (u, v) show at screen (u - v, (u + v) / 2).
inline std::pair<double, double> object_anchor(int x, int y, const tmx_layer_look& look)
{
    double u = cell_h * x + 48 + look.offset_x / 2.0 + look.offset_y;
    double v = cell_h * y + 16 + look.offset_y - look.offset_x / 2.0;
    return {u, v};
}

} // namespace tmx_format
