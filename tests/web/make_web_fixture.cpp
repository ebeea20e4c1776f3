// make-web-fixture DIR: the page tests' world in DIR, and on standard output the cells
// the browser test points at, as JSON: their coordinates and the tile id of each layer.
#include <cstdio>
#include <string>

#include "tests/web/web_fixture.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-web-fixture DIR\n");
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
