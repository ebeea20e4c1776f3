#include "tests/app/viewer/layer_render.h"

#include <stdexcept>

#include "gfx/colour.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "render/render_map.h"
#include "tests/support/test_pool.h"

std::vector<uint8_t> render_layers_rgb(const std::string& folder, const std::string& map_path, unsigned layers, int* w,
                                       int* h)
{
    tile_set_options o;
    o.folders = {folder};
    tile_set tiles(o);
    auto map = load_map(map_path);
    if (!map)
        throw std::runtime_error(map.err().text());
    render_options r;
    r.layers = layers;
    auto picture = render_whole_map(*map, tiles, r, test_pool());
    if (!picture)
        throw std::runtime_error(picture.err().text());
    *w = picture->width();
    *h = picture->height();
    std::vector<uint8_t> out(static_cast<size_t>(*w) * static_cast<size_t>(*h) * 3);
    gfx::colour_rows(o.format).to_rgb(*picture, out.data());
    return out;
}
