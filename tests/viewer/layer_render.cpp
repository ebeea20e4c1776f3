#include "tests/viewer/layer_render.h"

#include <allegro.h>

#include <stdexcept>

#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "render/render_map.h"

std::vector<uint8_t> render_layers_rgb(const std::string& folder, const std::string& map_path, unsigned layers, int* w,
                                       int* h)
{
    tile_set_options o;
    o.folders = {folder};
    o.depth = 32;
    tile_set tiles(o);
    auto map = load_map(map_path);
    if (!map)
        throw std::runtime_error(map.err().text());
    render_options r;
    r.depth = 32;
    r.layers = layers;
    auto picture = render_whole_map(*map, tiles, r);
    if (!picture)
        throw std::runtime_error(picture.err().text());
    BITMAP* b = *picture;
    *w = b->w;
    *h = b->h;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(b->w) * static_cast<size_t>(b->h) * 3);
    for (int y = 0; y < b->h; ++y)
        for (int x = 0; x < b->w; ++x) {
            const int c = getpixel(b, x, y);
            out.push_back(static_cast<uint8_t>(getr32(c)));
            out.push_back(static_cast<uint8_t>(getg32(c)));
            out.push_back(static_cast<uint8_t>(getb32(c)));
        }
    destroy_bitmap(b);
    return out;
}
