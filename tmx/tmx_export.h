// A map and its tile pictures as a Tiled map: the .tmx, and beside it one tileset per
// library with a PNG per tile, placed so that Tiled draws the picture the viewer draws.
#pragma once

#include <functional>
#include <string>

#include "gfx/colour.h"
#include "gfx/sprite.h"
#include "map/map_file.h"
#include "tmx/tmx_file.h"
#include "util/result.h"
#include "util/safe_output.h"

// The pictures of the libraries: the drawn pixels of a tile (in format), and every id a
// library holds.
struct tmx_tile_source {
    gfx::pixel_format format;
    std::function<util::result<const gfx::sprite*>(int library, int id)> picture;
    std::function<util::result<std::vector<int>>(int library)> ids;  // needed for all_tiles only
};

struct tmx_export_options {
    bool all_tiles = false;  // every tile of every drawn library, not only those the map uses
    // The map's file as read, so that a round trip gives back its very bytes (tmx_layout::original).
    std::vector<uint8_t> original;
    // What the run reads: neither the map file nor the tileset folder may be or hold one.
    util::input_files inputs;
};

// How the viewer places tiles, as the TMX reader and writer take it.
tmx_looks viewer_looks();

// The folder of tilesets that goes with the map file at tmx_path: "NAME-tiles" beside it.
std::string tileset_folder(const std::string& tmx_path);

// Writes tmx_path, and the tileset folder beside it. Both are made under temporary names
// beside their targets (util/safe_output.h): the .tmx is put in place first, then the
// folder, so a failure, a full disk or Ctrl+C leaves the older pair as it was.
util::result<void> export_tmx(const map_data& map, const std::string& tmx_path, const tmx_tile_source& tiles,
                              const tmx_export_options& options);
