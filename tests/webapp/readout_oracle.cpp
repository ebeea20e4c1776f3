// readout-oracle DIR LAYERS X,Y ...: the viewer's readout for each 1:1 picture pixel of
// DIR's fixture map with that layer mask, one line each, computed by the native engine:
// what the page's readout, drawn by the engine in WebAssembly, must say.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "render/view_maths.h"
#include "gfx/colour.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "render/pick.h"
#include "tests/export/web/web_fixture.h"

int main(int argc, char** argv)
{
    if (argc < 3 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: readout-oracle DIR LAYERS X,Y ...\n");
        return 2;
    }
    const unsigned layers = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0));
    auto map = load_map(web_fixture_map);
    if (!map) {
        std::fprintf(stderr, "%s\n", map.err().text().c_str());
        return 1;
    }
    tile_set_options options;
    options.format = gfx::pixel_format{32, {}, nullptr};
    tile_set tiles(options);
    map_cells cells(*map);
    if (!cells.measure(tiles)) {
        std::fprintf(stderr, "the fixture's tiles cannot be had\n");
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        int px = 0, py = 0;
        if (std::sscanf(argv[i], "%d,%d", &px, &py) != 2)
            return 2;
        const auto cell = geo::cell_at(px, py, map->max_x, map->max_y);
        cell_ids ids{};
        if (cell)
            for (int layer = 0; layer < geo::drawn_layers; ++layer)
                ids[static_cast<size_t>(layer)] = cells.id(cell->x, cell->y, layer);
        auto owner = owner_of_pixel(cells, tiles, layers, px, py);
        std::printf("%s\n", owner ? (map_readout(cell, ids, *owner) + hidden_layers_note(layers)).c_str()
                                  : owner.err().what.c_str());
    }
    return 0;
}
