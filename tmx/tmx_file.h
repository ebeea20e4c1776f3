// tmx/: Tiled's files: TMX and TSX written and read, and a map exported with its tilesets.
// Maps as Tiled's TMX files: an isometric map of 64 x 32 cells whose tilesets are the
// graphics libraries, written so that Tiled draws what the viewer draws, and read back
// after a user has edited it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "map/map_file.h"
#include "util/result.h"

// How the tiles of a drawn layer (0..6) are placed: the library their ids name and the
// move of each tile's bottom-right corner away from its cell box's bottom-right corner.
struct tmx_layer_look {
    int library;
    int offset_x;
    int offset_y;
};
struct tmx_looks {
    std::array<tmx_layer_look, 7> layers;
    int fill_library;
};

// One picture of a tileset: the image file, relative to the tileset file, and its size.
struct tmx_tile_image {
    std::string source;
    int width = 0;
    int height = 0;
};

// The tileset of one library, as written to its own .tsx file.
struct tmx_tileset {
    int library = 0;
    std::string path;                      // of the .tsx, relative to the map file
    std::map<int, tmx_tile_image> tiles;   // by tile id, which is also the Tiled tile id
    // The library file the pictures came from, relative to the .tsx, when they were
    // unpacked from one: packing them again keeps its bytes where a picture is unchanged.
    std::string library_file;
};

// A tile that Tiled must draw as an object, so that it comes in the viewer's order.
struct tmx_object_tile {
    int layer;
    int x, y;
    uint16_t id;
};

// How the map is laid out in the map file: the tilesets, how the fill goes out and which
// tiles become objects; what write_tmx needs besides the map.
struct tmx_layout {
    tmx_looks looks;
    std::vector<tmx_tileset> tilesets;  // one per library the map names, fill's first
    // The fill tile's picture is drawn from the cell box's top-left corner, and an image
    // narrower than a cell is padded on its left: how much to move the fill layer.
    int fill_offset_x = 0;
    int fill_offset_y = 0;
    // A fill picture wider than a cell may overlap its neighbours, and the viewer lays the
    // fill row by row (y outer, x inner), not in Tiled's screen order: then every cell's
    // fill goes to an object group of its own, in that order, the fill layer left empty.
    bool fill_as_objects = false;
    int fill_width = 0, fill_height = 0;  // of the fill's image, for its objects
    // For the two passes of drawing (layers 0 and 2, then layers 1, 3, 4, 5 and 6), the
    // tiles that go to the pass's object group, in drawing order; every other drawn tile
    // stays in its layer's tile layer.
    std::array<std::vector<tmx_object_tile>, 2> objects;
    // The bytes of the file the map was read from: kept in the map's property "tkz" in
    // place of the canonical form when they hold the map, so that the import can give
    // them back as they were.
    std::vector<uint8_t> original;
};


// The XML text of the map file, and of a tileset file.
util::result<std::string> write_tmx(const map_data& map, const tmx_layout& how);
std::string write_tsx(const tmx_tileset& tileset);

// The map a TMX file describes, its tilesets read from their files. Layers whose tiles
// are as the map saved inside it (property "tkz") left them keep their rows as they were,
// so an unedited file gives its map back whole; edited layers are written row by row
// from the top, each left to right. Refuses, naming it, a tile of a tileset that is not
// the layer's library, a cell outside 0..254, an id above 65535, a map above 255 x 255,
// flipped tiles and malformed XML.
util::result<map_data> read_tmx(const std::string& path, const tmx_looks& looks);

// The map file a TMX file describes, as read_tmx reads it, written over the map file saved
// in its property "tkz" (write_map_over): byte for byte that file when nothing was edited,
// and otherwise its bytes for every header, section and layer left as it was.
util::result<std::vector<uint8_t>> import_tmx(const std::string& path, const tmx_looks& looks);
