#include "webapp/engine_api.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
// Built natively too, for the benchmark that holds the WebAssembly tile against the same code.
#define EMSCRIPTEN_KEEPALIVE
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "gfx/colour.h"
#include "gfx/image.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "map/geometry.h"
#include "render/pick.h"
#include "render/reduce.h"
#include "render/render_map.h"
#include "render/tile_sheet.h"
#include "render/view_maths.h"
#include "util/parallel.h"
#include "webapp/early_view.h"

namespace {

constexpr int tile_px = 256;
constexpr int depth = 32;
// Pixels of the 1:1 picture drawn at once for a zoomed-out tile: a band of 4 MiB, which
// with its R, G, B copy stays in the cache while it is converted and halved.
constexpr int64_t band_pixels = int64_t{1} << 20;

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
    // Until every tile the map names is held: the tiles drawn from a copy of the map cut
    // down to the cells that reach them, decoding only those cells' tiles.
    bool complete = false;
    bool decoded_early = false;      // tiles decoded out of the drawing's order
    std::optional<tile_sizes> sizes;
    struct early_view {
        region r;
        unsigned layers = 0;
        map_data map;
        std::optional<prepared_map> prepared;
    };
    std::optional<early_view> early;
};

// Every piece of work on the calling thread: a page's worker has no other (the browser
// build's pool is a serial stand-in), and natively the same code then runs the same way.
util::thread_pool& serial_pool()
{
    static util::thread_pool pool(0);
    return pool;
}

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
        auto p = prepare_map(m.map, *m.tiles, o, serial_pool());
        if (!p)
            return p.err();
        m.prepared.emplace(std::move(*p));
        m.prepared_layers = layers;
    }
    return &*m.prepared;
}

// Every pixel of tile_rgba black and opaque, in one pass of whole pixels.
void fill_opaque_black()
{
    const uint32_t black = 0xff000000u; // R, G, B zero, then 255: little-endian
    for (size_t i = 0; i < tile_rgba.size(); i += 4)
        std::memcpy(&tile_rgba[i], &black, 4);
}

// Pixels around a tile drawn before the map is complete that the cut-down map covers too,
// so that the tiles next to it (a view's) are drawn from the same copy.
constexpr int early_margin = 1024;

bool inside(region a, region b)
{
    return a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
}

// The map prepared for drawing rectangle r before every tile of it is held: the cut-down
// copy of the last early tile when it covers r, else a new one around r and that one.
util::result<const prepared_map*> early_for(open_map& m, region r, unsigned layers)
{
    if (m.early && m.early->layers == layers && inside(r, m.early->r))
        return &*m.early->prepared;
    int x0 = std::max(0, r.x - early_margin), y0 = std::max(0, r.y - early_margin);
    int x1 = std::min(m.width, r.x + r.w + early_margin), y1 = std::min(m.height, r.y + r.h + early_margin);
    if (m.early && m.early->layers == layers) {
        const region& e = m.early->r;
        x0 = std::min(x0, e.x);
        y0 = std::min(y0, e.y);
        x1 = std::max(x1, e.x + e.w);
        y1 = std::max(y1, e.y + e.h);
    }
    m.early.reset();
    if (!m.sizes)
        m.sizes.emplace(m.tiles->options().folders);
    const region want{x0, y0, x1 - x0, y1 - y0};
    auto cut = cells_reaching(m.map, want, layers, *m.sizes);
    if (!cut)
        return cut.err();
    open_map::early_view e;
    e.r = want;
    e.layers = layers;
    e.map = std::move(*cut);
    render_options o;
    o.layers = layers;
    m.decoded_early = true;
    auto p = prepare_map(e.map, *m.tiles, o, serial_pool());
    if (!p)
        return p.err();
    e.prepared.emplace(std::move(*p));
    m.early.emplace(std::move(e));
    return &*m.early->prepared;
}

// Every tile the map names, in the drawing's order, so that the tile named by a failure
// (past the tile budget, say) is the one the programs name. Tiles decoded before, out of
// that order, may have spent the budget otherwise: then a fresh tile set decides.
util::result<void> complete(open_map& m, unsigned layers)
{
    if (m.complete)
        return {};
    m.early.reset();
    m.sizes.reset();
    auto prepared = prepared_for(m, layers);
    if (!prepared && m.decoded_early) {
        m.prepared.reset();
        m.tiles = std::make_unique<tile_set>(m.tiles->options());
        m.decoded_early = false;
        prepared = prepared_for(m, layers);
    }
    if (!prepared)
        return prepared.err();
    m.complete = true;
    return {};
}

// A 1:1 tile: the tiles' 32-bit pixels hold R, G and B in their first three bytes, so the
// rectangle is drawn straight into tile_rgba and only the fourth byte is made opaque.
util::result<void> draw_direct(const prepared_map& prepared, const render_options& o, region r)
{
    static_assert(gfx::colour_layout{}.r32 == 0 && gfx::colour_layout{}.g32 == 8 && gfx::colour_layout{}.b32 == 16);
    // The drawing sets every pixel of the rectangle, black where no tile reaches.
    const gfx::image_view view(tile_rgba.data(), r.w, r.h, depth, std::ptrdiff_t{4} * tile_px);
    auto drawn = render_prepared(prepared, o, serial_pool(), r, view);
    if (!drawn)
        return drawn;
    for (int y = 0; y < r.h; ++y) {
        uint8_t* row = view.row(y);
        for (int x = 0; x < r.w; ++x) {
            uint32_t v;
            std::memcpy(&v, row + 4 * x, 4);
            v |= 0xff000000u;
            std::memcpy(row + 4 * x, &v, 4);
        }
    }
    return {};
}

// Tile (tx, ty) of zoom z into tile_rgba. The 1:1 rectangle under it is drawn a band at a
// time, each band a whole number of 2^k rows so that it halves k times on its own exactly
// as the whole picture would: every band but the last starts on an even row at each level.
util::result<void> draw_tile(open_map& m, int z, int tx, int ty, unsigned layers)
{
    if (z < 0 || z > m.top)
        return util::error{"No such zoom", "the zoom must be 0 to " + std::to_string(m.top)};
    const int k = m.top - z;
    const int64_t side = int64_t{tile_px} << k;
    const int64_t x0 = tx * side, y0 = ty * side;
    if (tx < 0 || ty < 0 || x0 >= m.width || y0 >= m.height) {
        fill_opaque_black();
        return {};
    }
    const int w = static_cast<int>(std::min<int64_t>(side, m.width - x0));
    const int h = static_cast<int>(std::min<int64_t>(side, m.height - y0));
    // What the drawing leaves out: the tile's part beyond the picture, or all of it.
    if (k > 0 || w < tile_px || h < tile_px)
        fill_opaque_black();
    const int unit = 1 << k;
    const int band_rows = unit * static_cast<int>(std::clamp<int64_t>(band_pixels / (int64_t{w} * unit), 1, tile_px));

    const region under{static_cast<int>(x0), static_cast<int>(y0), w, h};
    auto prepared = m.complete ? prepared_for(m, layers) : early_for(m, under, layers);
    if (!prepared)
        return prepared.err();
    render_options o;
    o.layers = layers;
    if (k == 0)
        return draw_direct(**prepared, o, under);
    if (m.band.width() < w || m.band.height() < band_rows) {
        // Just this shape: a wide short band and a narrow tall one together would ask for
        // a picture as wide as the one and as tall as the other.
        m.band = gfx::image(); // the old band goes before the new one is asked for
        auto made = TRY(gfx::image::make(w, band_rows, depth));
        m.band = std::move(made);
    }
    const gfx::colour_rows to_rgb(gfx::pixel_format{depth, {}, nullptr});
    for (int b = 0; b < h; b += band_rows) {
        const int rows = std::min(band_rows, h - b);
        // The drawing sets every pixel of the band, black where no tile reaches.
        const gfx::image_view view = m.band.view().sub(gfx::rect{0, 0, w, rows});
        auto drawn = render_prepared(**prepared, o, serial_pool(), region{static_cast<int>(x0), static_cast<int>(y0) + b, w, rows}, view);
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

EMSCRIPTEN_KEEPALIVE int tm_open(const char* path, int tile_memory_mb, unsigned layers, int lazily)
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
        // Every tile the map names, now unless asked later: a library that cannot be used
        // is told on opening, not as a broken tile later.
        if (!lazily) {
            auto completed = complete(*m, layers & geo::all_layers);
            if (!completed)
                return failed(completed.err());
        }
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

EMSCRIPTEN_KEEPALIVE int tm_complete(unsigned layers)
{
    if (!current)
        return failed(util::error{"No map is open", ""});
    try {
        auto completed = complete(*current, layers & geo::all_layers);
        if (!completed)
            return failed(completed.err());
    } catch (const std::bad_alloc&) {
        return failed(util::error{"Can't render the map", "out of memory", util::error_kind::out_of_memory});
    }
    return 1;
}

EMSCRIPTEN_KEEPALIVE int tm_is_complete()
{
    return current && current->complete ? 1 : 0;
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
    open_map& m = *current;
    // Before the map is complete nothing is said: measuring the cells would decode their
    // tiles out of the drawing's order.
    if (!m.complete)
        return "";
    // The cells measured at the first readout: every tile they name is held since the
    // map was opened, so this only looks them up.
    if (!m.cells) {
        try {
            map_cells cells(m.map);
            auto measured = cells.measure(*m.tiles);
            if (!measured)
                return (readout = measured.err().what).c_str();
            m.cells.emplace(std::move(cells));
        } catch (const std::bad_alloc&) {
            return "out of memory";
        }
    }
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
