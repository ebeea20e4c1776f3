// Tiles added in Tiled: pictures a TMX file's tilesets hold for tile ids its graphics
// libraries lack, put into those libraries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "map/map_file.h"
#include "tmx/tile_library.h"
#include "util/result.h"

// The image file (a path to open) of each tile id of each library's tileset in the TMX
// file at tmx_path, its tilesets read from their files.
util::result<std::map<int, std::map<int, std::string>>> tmx_tile_images(const std::string& tmx_path);

// A library grown by the tiles a map names that it lacks.
struct grown_library {
    int library = 0;
    std::vector<int> added;  // tile ids
    std::vector<uint8_t> bytes;
    std::vector<key_colour_report> reports;
};

// For every library that exists (find gives its path, or "" when there is none) and
// lacks tiles the map names, that library with the pictures the TMX file's tilesets hold
// for them, every bitmap it held before keeping its bytes and its kind (PE32 or PE32+).
// Refused, naming the tile, when a tile is in neither the library nor its tileset.
util::result<std::vector<grown_library>> grow_libraries(const map_data& map, const std::string& tmx_path,
                                                        const std::function<std::string(int)>& find);
