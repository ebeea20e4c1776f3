// make-web-fixture DIR: the page tests' world in DIR, and on standard output the cells
// the browser test points at, as JSON: their coordinates and the tile id of each layer.
// make-web-fixture --cell-at MAX_X MAX_Y: the renderer's cell_at for every pixel of that
// map's picture, a line per row, "x,y" or "-" per pixel, for the page's port to match.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "map/geometry.h"
#include "tests/export/web/web_fixture.h"

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--cell-at") == 0) {
        const int max_x = std::atoi(argv[2]), max_y = std::atoi(argv[3]);
        for (int py = 0; py < geo::picture_height(max_x, max_y); ++py) {
            for (int px = 0; px < geo::picture_width(max_x, max_y); ++px) {
                const auto c = geo::cell_at(px, py, max_x, max_y);
                if (c)
                    std::printf(px ? " %d,%d" : "%d,%d", c->x, c->y);
                else
                    std::printf(px ? " -" : "-");
            }
            std::printf("\n");
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-web-fixture DIR | --cell-at MAX_X MAX_Y\n");
        return 2;
    }
    const map_data map = make_web_fixture(argv[1]);
    // The same rule as the picture: the last entry of a layer for a cell wins.
    auto id_of = [&](int x, int y, int layer) {
        int id = 0;
        for (const gfx_row& row : map.gfx_layers[static_cast<size_t>(layer)])
            if (row.y == y)
                for (const gfx_tile& t : row.tiles)
                    if (t.x == x)
                        id = t.id;
        return id;
    };
    const int points[][2] = {{3, 2}, {5, 2}, {0, 0}, {19, 13}, {12, 8}, {0, 13}};
    std::printf("{\"maxX\": %d, \"maxY\": %d, \"cells\": [", map.max_x, map.max_y);
    const char* comma = "";
    for (const auto& p : points) {
        std::printf("%s{\"x\": %d, \"y\": %d, \"tiles\": [", comma, p[0], p[1]);
        for (int layer = 0; layer < 8; ++layer)
            std::printf("%s%d", layer ? ", " : "", id_of(p[0], p[1], layer));
        std::printf("]}");
        comma = ", ";
    }
    std::printf("]}\n");
    return 0;
}
