#include "tests/export/web/web_fixture.h"

#include <allegro.h>

#include <fstream>
#include <stdexcept>

#include "tests/map/map_builder.h"
#include "tests/render/render_fixture.h"

namespace {

// A tile with a colour ramp across it, so that halving has more than flat areas to average.
BITMAP* ramp_picture(int w, int h, int rgb)
{
    BITMAP* b = solid_picture(w, h, rgb);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            putpixel(b, x, y,
                     makecol24((getr24(rgb) + x * 3) & 255, (getg24(rgb) + y * 5) & 255, ((getb24(rgb) + x + y) & 255) | 1));
    return b;
}

} // namespace

map_data make_web_fixture(const std::string& folder)
{
    start_allegro_headless(32);
    const std::string gfx = folder + "/gfx";
    std::filesystem::create_directories(gfx);
    link_and_free(gfx + "/gfx003.tkx", {{101, ramp_picture(64, 32, 0x30A040)},
                                        {102, solid_picture(64, 32, 0xD0C060)},
                                        {103, ramp_picture(64, 64, 0x206020)}});
    // With a hole, keyed transparent, through which the ground shows.
    link_and_free(gfx + "/gfx004.tkx", {{101, holed_picture(64, 32, 0xB03020, 20, 8, 16, 12)}});
    link_and_free(gfx + "/gfx005.tkx", {{101, ramp_picture(64, 32, 0x2040C0)}});
    link_and_free(gfx + "/gfx006.tkx", {{101, solid_picture(64, 64, 0x40C0C0)}, {102, solid_picture(96, 40, 0xF0F0F0)}});
    link_and_free(gfx + "/gfx007.tkx", {{101, ramp_picture(64, 95, 0xE08010)}});
    std::ofstream ini(folder + "/tarnmap.ini");
    ini << "[tarnmap]\ndepth = 32\ntiles003 = 3\n";
    if (!ini.flush())
        throw std::runtime_error("can't write tarnmap.ini");

    std::vector<placed_tile> tiles = {
        // Ground over part of the map, one cell written twice (the later id wins).
        {0, 3, 2, 2}, {0, 4, 2, 2}, {0, 5, 2, 3}, {0, 5, 2, 2},
        {1, 6, 4, 1},
        {2, 8, 5, 1}, {2, 9, 5, 1},
        {3, 10, 6, 1},
        {4, 11, 7, 2},
        {5, 12, 8, 1},
        {6, 2, 10, 3},
        // Never drawn, but the readout still tells it.
        {7, 3, 2, 77},
        // Beyond the map: left out of the picture and of the cell table.
        {1, 25, 3, 1},
    };
    map_data map = make_map(19, 13, 1, tiles);
    write_file(folder + "/" + web_fixture_map, encode_map(map));
    return map;
}
