/*
 * Flattens the map's per-layer rows into one zero-filled array, where 0 means nothing there, and
 * counts a layer by striding through it.
 */
#include "map/cells.h"

cell_table::cell_table(const map_data& map)
    : max_x_(map.max_x), max_y_(map.max_y), fill_(map.fill_tile),
      ids_((static_cast<size_t>(map.max_x) + 1) * (static_cast<size_t>(map.max_y) + 1) * layers, 0)
{
    for (int layer = 0; layer < layers; ++layer)
        for (const gfx_row& row : map.gfx_layers[static_cast<size_t>(layer)]) {
            if (row.y > max_y_)
                continue;
            for (const gfx_tile& t : row.tiles)
                if (t.x <= max_x_)
                    ids_[index(t.x, row.y, layer)] = t.id;
        }
}

size_t cell_table::count(int layer) const
{
    size_t n = 0;
    // A cell's layers lie side by side, so layer 2 is at 2, 10, 18 and so on.
    for (size_t at = static_cast<size_t>(layer); at < ids_.size(); at += layers)
        n += ids_[at] != 0;
    return n;
}
