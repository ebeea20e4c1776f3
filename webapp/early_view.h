// The tiles of a first view drawn before every tile of the map is decoded: a copy of the
// map that holds only the cells whose tiles can reach a rectangle of its picture, found
// from the tiles' sizes as the headers of their bitmaps give them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gfx/dib.h"
#include "map/map_file.h"
#include "render/render_map.h"
#include "util/result.h"

// The engine's own name for a rectangle of the whole picture.
using region = gfx::rect;

struct pe_module;

// The size of each tile of the libraries in folders/gfx/, each library read once.
class tile_sizes {
public:
    explicit tile_sizes(std::vector<std::string> folders) : folders_(std::move(folders)) {}
    ~tile_sizes();

    // Tile id of library n as decoding would size it; the reason when it cannot be sized.
    util::result<dib_size> get(int32_t library, int32_t id);

private:
    std::vector<std::string> folders_;
    std::map<int32_t, std::shared_ptr<pe_module>> libraries_;
    std::map<std::pair<int32_t, int32_t>, dib_size> known_;
};

// The map with only the cells whose fill or whose tiles of `layers` reach into r: every
// pixel of r is drawn from it as from the whole map.
util::result<map_data> cells_reaching(const map_data& map, region r, unsigned layers, tile_sizes& sizes);
