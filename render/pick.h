// What lies under a point of the whole-map picture: the ids set on each cell, and which
// drawn tile owns a pixel. The inverse of the drawing, for the viewer's pointer readout.
#pragma once

#include <cstdint>

#include "map/cells.h"
#include "map/geometry.h"
#include "util/result.h"

struct map_data;
class tile_set;

// The tile ids of a map's cells as the picture sees them (map/cells.h), with the sizes
// of the tiles they name once measured.
class map_cells {
public:
    explicit map_cells(const map_data& map) : table_(map) {}

    const cell_table& table() const { return table_; }
    int max_x() const { return table_.max_x(); }
    int max_y() const { return table_.max_y(); }
    int fill_tile() const { return table_.fill_tile(); }
    // 0: nothing set on that layer of the cell.
    uint16_t id(int x, int y, int layer) const { return table_.id(x, y, layer); }

    // Looks up every tile the cells name once, so that owner_of_pixel can leave out the
    // cells whose tiles cannot reach a point; fails with the tile set's reason.
    util::result<void> measure(tile_set& tiles);
    // The tallest and widest tile of any layer, once measured; 0 before.
    int tallest() const { return tallest_; }
    int widest() const { return widest_; }

private:
    cell_table table_;
    int tallest_ = 0, widest_ = 0;
};

// Who drew the pixel last: nothing (black), the fill of a cell, or a layer's tile of a cell.
struct pixel_owner {
    enum class kind { none, fill, layer };
    kind what = kind::none;
    int layer = -1;     // with kind::layer
    geo::cell_pos cell;  // the cell whose tile it is, which may not be the cell under the point
    int id = 0;          // the tile id drawn there

    bool operator==(const pixel_owner&) const = default;
};

// The topmost tile, in the picture's drawing order, whose non-transparent pixel covers
// picture pixel (px, py), among the layers whose bit is set in `layers` (the fill always
// counts); kind::none outside the picture or where only black was drawn. Fails with the
// tile set's reason when a tile cannot be had. Measured cells make it look at the cells
// near the point only; the answer is the same.
util::result<pixel_owner> owner_of_pixel(const map_cells& cells, tile_set& tiles, unsigned layers, int px, int py);
