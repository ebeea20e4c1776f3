#include "webapp/engine_api.h"

#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "render/view_maths.h"
#include "gfx/colour.h"
#include "gfx/image.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "map/geometry.h"
#include "render/pick.h"
#include "render/reduce.h"
#include "render/render_map.h"
#include "render/tile_sheet.h"

namespace {

constexpr int tile_px = 256;
constexpr int depth = 32;
// Pixels of the 1:1 picture drawn at once for a zoomed-out tile: a band of 16 MiB.
constexpr int64_t band_pixels = int64_t{4} << 20;

// The zoom of the 1:1 level, as the web pyramid counts it: the halvings (each rounding
// up) after which the picture fits one tile.
int top_zoom(int width, int height)
{
    int zoom = 0;
    for (int w = width, h = height; w > tile_px || h > tile_px; w = (w + 1) / 2, h = (h + 1) / 2)
        ++zoom;
    return zoom;
}

struct open_map {
    map_data map;
    std::unique_ptr<tile_set> tiles;
    std::optional<map_cells> cells;
    int width = 0, height = 0, top = 0;
    unsigned prepared_layers = ~0u;
    std::optional<prepared_map> prepared;
    gfx::image band;                 // a band of the 1:1 picture as drawn
    std::vector<uint8_t> rgb, half;  // the band as R, G, B, and each halving of it
};

std::unique_ptr<open_map> current;
std::string message;
int32_t info[5];
std::vector<uint8_t> tile_rgba(size_t{tile_px} * tile_px * 4);
std::string readout;
std::vector<uint8_t> sheet_rgba;
int sheet_height = 0, sheet_count = 0;
std::string sheet_end;

bool failed(const util::error& e)
{
    message = e.text();
    return false;
}

util::result<const prepared_map*> prepared_for(open_map& m, unsigned layers)
{
    if (!m.prepared || m.prepared_layers != layers) {
        m.prepared.reset();
        render_options o;
        o.layers = layers;
        o.threads = 1;
        auto p = TRY(prepare_map(m.map, *m.tiles, o));
        m.prepared.emplace(std::move(p));
        m.prepared_layers = layers;
    }
    return &*m.prepared;
}

// Tile (tx, ty) of zoom z into tile_rgba. The 1:1 rectangle under it is drawn a band at a
// time, each band a whole number of 2^k rows so that it halves k times on its own exactly
// as the whole picture would: every band but the last starts on an even row at each level.
util::result<void> draw_tile(open_map& m, int z, int tx, int ty, unsigned layers)
{
    std::fill(tile_rgba.begin(), tile_rgba.end(), 0);
    for (size_t i = 3; i < tile_rgba.size(); i += 4)
        tile_rgba[i] = 255;
    if (z < 0 || z > m.top)
        return util::error{"No such zoom", "the zoom must be 0 to " + std::to_string(m.top)};
    const int k = m.top - z;
    const int64_t side = int64_t{tile_px} << k;
    const int64_t x0 = tx * side, y0 = ty * side;
    if (tx < 0 || ty < 0 || x0 >= m.width || y0 >= m.height)
        return {};
    const int w = static_cast<int>(std::min<int64_t>(side, m.width - x0));
    const int h = static_cast<int>(std::min<int64_t>(side, m.height - y0));
    const int unit = 1 << k;
    const int band_rows = unit * static_cast<int>(std::clamp<int64_t>(band_pixels / (int64_t{w} * unit), 1, tile_px));

    auto prepared = TRY(prepared_for(m, layers));
    if (m.band.width() < w || m.band.height() < band_rows) {
        // Just this shape: a wide short band and a narrow tall one together would ask for
        // a picture as wide as the one and as tall as the other.
        m.band = gfx::image(); // the old band goes before the new one is asked for
        auto made = TRY(gfx::image::make(w, band_rows, depth));
        m.band = std::move(made);
    }
    const gfx::colour_rows to_rgb(gfx::pixel_format{depth, {}, nullptr});
    render_options o;
    o.layers = layers;
    o.threads = 1;
    for (int b = 0; b < h; b += band_rows) {
        const int rows = std::min(band_rows, h - b);
        const gfx::image_view view = m.band.view().sub(gfx::rect{0, 0, w, rows});
        view.clear();
        auto drawn = render_prepared(*prepared, o, region{static_cast<int>(x0), static_cast<int>(y0) + b, w, rows}, view);
        if (!drawn)
            return drawn;
        m.rgb.resize(size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(rows));
        to_rgb.to_rgb(view, m.rgb.data());
        int cw = w, ch = rows;
        for (int i = 0; i < k; ++i) {
            m.half.resize(size_t{3} * static_cast<size_t>((cw + 1) / 2) * static_cast<size_t>((ch + 1) / 2));
            box_reducer(cw, 2).reduce(m.rgb.data(), ch, m.half.data());
            std::swap(m.rgb, m.half);
            cw = (cw + 1) / 2;
            ch = (ch + 1) / 2;
        }
        const int out_y = b >> k;
        for (int y = 0; y < ch && out_y + y < tile_px; ++y) {
            const uint8_t* src = m.rgb.data() + size_t{3} * static_cast<size_t>(cw) * static_cast<size_t>(y);
            uint8_t* dst = tile_rgba.data() + size_t{4} * tile_px * static_cast<size_t>(out_y + y);
            for (int x = 0; x < cw && x < tile_px; ++x) {
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
            }
        }
    }
    return {};
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int tm_open(const char* path, int tile_memory_mb, unsigned layers)
{
    current.reset();
    try {
        auto loaded = load_map(path);
        if (!loaded)
            return failed(loaded.err());
        auto m = std::make_unique<open_map>();
        m->map = std::move(*loaded);
        tile_set_options o;
        o.format = gfx::pixel_format{depth, {}, nullptr};
        o.memory_budget = uint64_t(std::max(tile_memory_mb, 1)) << 20;
        m->tiles = std::make_unique<tile_set>(o);
        const region whole = whole_picture(m->map);
        m->width = whole.w;
        m->height = whole.h;
        m->top = top_zoom(whole.w, whole.h);
        // Every tile the map names, now: a library that cannot be used is told on opening,
        // not as a broken tile later. The drawing's own order first, so that the tile
        // named by a failure (past the tile budget, say) is the one the programs name.
        auto prepared = prepared_for(*m, layers & geo::all_layers);
        if (!prepared)
            return failed(prepared.err());
        m->cells.emplace(m->map);
        auto measured = m->cells->measure(*m->tiles);
        if (!measured)
            return failed(measured.err());
        info[0] = m->width;
        info[1] = m->height;
        info[2] = m->top;
        info[3] = m->map.max_x;
        info[4] = m->map.max_y;
        current = std::move(m);
        return 1;
    } catch (const std::bad_alloc&) {
        return failed(util::out_of_memory("Failed to load map: " + std::string(path)));
    }
}

EMSCRIPTEN_KEEPALIVE const char* tm_message()
{
    return message.c_str();
}

EMSCRIPTEN_KEEPALIVE const int32_t* tm_info()
{
    return info;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* tm_tile(int z, int x, int y, unsigned layers)
{
    if (!current)
        return failed(util::error{"No map is open", ""}), nullptr;
    try {
        auto drawn = draw_tile(*current, z, x, y, layers & geo::all_layers);
        if (!drawn)
            return failed(drawn.err()), nullptr;
    } catch (const std::bad_alloc&) {
        return failed(util::out_of_memory("Can't render the map")), nullptr;
    }
    return tile_rgba.data();
}

EMSCRIPTEN_KEEPALIVE const char* tm_readout(int px, int py, unsigned layers)
{
    if (!current)
        return "";
    layers &= geo::all_layers;
    const open_map& m = *current;
    const auto cell = geo::cell_at(px, py, m.map.max_x, m.map.max_y);
    cell_ids ids{};
    if (cell)
        for (int layer = 0; layer < geo::drawn_layers; ++layer)
            ids[static_cast<size_t>(layer)] = m.cells->id(cell->x, cell->y, layer);
    auto owner = owner_of_pixel(*m.cells, *m.tiles, layers, px, py);
    readout = owner ? map_readout(cell, ids, *owner) + hidden_layers_note(layers) : owner.err().what;
    return readout.c_str();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* tm_sheet(int width, int count)
{
    if (!current)
        return failed(util::error{"No map is open", ""}), nullptr;
    try {
        sheet_end.clear();
        if (count <= 0) {
            // As many as library 3 holds from tile 0 on; the first it cannot give ends the
            // sheet, and the reason of a failure other than the library's end is kept for
            // the page to say why the sheet ends there.
            count = 0;
            while (count < 65535) {
                auto t = current->tiles->get(geo::fill_library, count);
                if (!t) {
                    // The library's own end needs no reason: the page says how many it holds.
                    if (tile_refusal_of(t.err()) != tile_refusal::no_such_tile || count == 0)
                        sheet_end = t.err().text();
                    break;
                }
                ++count;
            }
            if (count == 0)
                return failed(util::error{"Can't make the tile sheet", sheet_end}), nullptr;
        }
        sheet_count = count;
        auto sheet = render_tile_sheet(*current->tiles, count, sheet_columns_for(width), width);
        if (!sheet)
            return failed(sheet.err()), nullptr;
        const gfx::image& s = *sheet;
        const gfx::colour_rows to_rgb(gfx::pixel_format{s.depth(), {}, nullptr});
        std::vector<uint8_t> rgb(size_t{3} * static_cast<size_t>(s.width()) * static_cast<size_t>(s.height()));
        to_rgb.to_rgb(s.view(), rgb.data());
        sheet_rgba.assign(size_t{4} * static_cast<size_t>(s.width()) * static_cast<size_t>(s.height()), 255);
        for (size_t i = 0, n = rgb.size() / 3; i < n; ++i)
            std::memcpy(&sheet_rgba[4 * i], &rgb[3 * i], 3);
        sheet_height = s.height();
    } catch (const std::bad_alloc&) {
        return failed(util::out_of_memory("Can't allocate memory for tile palette")), nullptr;
    }
    return sheet_rgba.data();
}

EMSCRIPTEN_KEEPALIVE int tm_sheet_height()
{
    return sheet_height;
}

EMSCRIPTEN_KEEPALIVE int tm_sheet_count()
{
    return sheet_count;
}

EMSCRIPTEN_KEEPALIVE const char* tm_sheet_end()
{
    return sheet_end.c_str();
}
}
