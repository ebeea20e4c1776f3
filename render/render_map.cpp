#include "render/render_map.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "gfx/tile_set.h"
#include "map/cells.h"
#include "map/map_file.h"
#include "util/parallel.h"
#include "util/text.h"

namespace {

// Rows of the picture one job draws. Small enough that every core gets many bands and a
// slow band does not keep the rest waiting; large enough that each band's walk over the
// cell rows that reach it costs little next to its drawing.
constexpr int max_band_rows = 64;
// Bytes of picture one block of a band holds: about half a core's second-level cache.
constexpr int64_t block_bytes = 256 << 10;

// Libraries 3 to 7, the only ones the picture draws from.
constexpr int first_library = 3;
constexpr int library_count = 5;

// The map's drawn layers resolved to tiles once, in the order the picture draws them, so
// that the first tile that cannot be had is the one the drawing would have met first.
struct resolved_map {
    int max_x = 0, max_y = 0;
    const tile* fill = nullptr;
    std::vector<const tile*> cells;  // per cell and drawn layer; null: nothing drawn
    int tallest = 0;                 // the largest tile height, for finding the rows a band needs
    int widest = 0;                  // the largest tile width, for finding the cells a block needs
    int fill_h = 0;
    int depth = 32;                  // the tiles'


    const tile* at(int x, int y, int layer) const { return cells[geo::cell_layer_index(x, y, layer, max_x)]; }
    // Per cell: the fill is left out, as the cell's layer 0 tile covers every pixel of it.
    std::vector<uint8_t> fill_covered;
};

// A slot per tile a drawn layer can name: libraries 3 to 7, ids 0 to 65535.
size_t tile_slot(int library, uint16_t id)
{
    return (static_cast<size_t>(library - first_library) << 16) | id;
}

// Every tile the drawing meets, each once, in the order it first meets it: the fill, then
// the layers' tiles pass by pass in screen order.
std::vector<tile_key> tiles_met(const cell_table& table, unsigned layers)
{
    std::vector<uint8_t> seen(static_cast<size_t>(library_count) << 16, 0);
    std::vector<tile_key> met;
    auto meet = [&](int library, uint16_t id) {
        uint8_t& s = seen[tile_slot(library, id)];
        if (!s)
            met.push_back(tile_key{library, id});
        s = 1;
    };
    meet(geo::fill_library, table.fill_tile());
    walk_layer_tiles(table, {}, layers, walk_direction::forward,
                     [&](int layer, int, int, uint16_t id) { meet(geo::layer_library(layer), id); });
    return met;
}

util::error cancelled()
{
    return util::cancelled_error();
}

// Whether tile t, placed as layer 0 places it, is opaque wherever the fill is: then every
// pixel the fill draws is drawn again by the cell's layer 0 before anything that could
// show it, so leaving the fill out of that cell changes no pixel of the picture.
bool covers_fill(const tile& t, const tile& fill)
{
    const int dx = geo::layer_tile_x(0, 0, t.width()), dy = geo::layer_tile_y(0, 0, t.height());
    for (int y = 0; y < fill.height(); ++y)
        for (int x = 0; x < fill.width(); ++x)
            if (fill.sprite.opaque(x, y) && !t.sprite.opaque(x - dx, y - dy))
                return false;
    return true;
}

void mark_covered_fills(resolved_map& m, const cell_table& table, util::thread_pool& pool)
{
    // Each tile of layer 0 tried once, on every thread: a map names hundreds.
    std::vector<int> ground_of(size_t{1} << 16, -1);  // per id of layer 0: its place in ground
    std::vector<const tile*> ground;
    for (int y = 0; y <= m.max_y; ++y)
        for (int x = 0; x <= m.max_x; ++x)
            if (const tile* t = m.at(x, y, 0); t && ground_of[table.id(x, y, 0)] < 0) {
                ground_of[table.id(x, y, 0)] = static_cast<int>(ground.size());
                ground.push_back(t);
            }
    std::vector<uint8_t> covers(ground.size());
    pool.run(static_cast<int>(ground.size()), [&](int i) {
        covers[static_cast<size_t>(i)] = covers_fill(*ground[static_cast<size_t>(i)], *m.fill);
    });
    m.fill_covered.assign((static_cast<size_t>(m.max_x) + 1) * (static_cast<size_t>(m.max_y) + 1), 0);
    for (int y = 0; y <= m.max_y; ++y)
        for (int x = 0; x <= m.max_x; ++x)
            if (m.at(x, y, 0))
                m.fill_covered[static_cast<size_t>(y) * (static_cast<size_t>(m.max_x) + 1) + static_cast<size_t>(x)] =
                    covers[static_cast<size_t>(ground_of[table.id(x, y, 0)])];
}

util::result<void> resolve(const map_data& map, tile_set& tiles, const render_options& options, resolved_map& out)
{
    const cell_table table(map);
    out.max_x = table.max_x();
    out.max_y = table.max_y();
    // Asked for in drawing order, so that the first tile that cannot be had is the one the
    // drawing would have met first; decoded on every thread meanwhile.
    const std::vector<tile_key> met = tiles_met(table, options.layers);
    std::optional<util::thread_pool> local_pool;
    util::thread_pool& pool = options.threads.get(local_pool);
    // A hostile library can make single tiles slow to load; let the user give up.
    std::function<bool()> poll;
    if (options.progress)
        poll = [&] { return options.progress(0.0); };
    auto got = tiles.get_all(met, pool, poll);
    if (!got)
        return got.err();
    std::vector<const tile*> by_slot(static_cast<size_t>(library_count) << 16, nullptr);
    for (size_t i = 0; i < met.size(); ++i)
        by_slot[tile_slot(met[i].library, static_cast<uint16_t>(met[i].id))] = (*got)[i];

    out.fill = (*got)[0];
    out.fill_h = out.fill->height();
    out.depth = tiles.options().format.depth;
    out.tallest = out.fill_h;
    out.widest = out.fill->width();
    out.cells.assign((static_cast<size_t>(out.max_x) + 1) * (static_cast<size_t>(out.max_y) + 1) * geo::drawn_layers,
                     nullptr);
    walk_layer_tiles(table, {}, options.layers, walk_direction::forward, [&](int layer, int x, int y, uint16_t id) {
        const tile* t = by_slot[tile_slot(geo::layer_library(layer), id)];
        out.cells[geo::cell_layer_index(x, y, layer, out.max_x)] = t;
        out.tallest = std::max(out.tallest, t->height());
        out.widest = std::max(out.widest, t->width());
    });
    mark_covered_fills(out, table, pool);
    return {};
}

// Draws every tile reaching into rows [top, top + band->h) and columns [left, left + band->w)
// of the picture, in the picture's order, into band (whose corner is that point).
void draw_band(const resolved_map& m, gfx::image_view band, int left, int top, const std::atomic<bool>& stop)
{
    band.clear();
    // The picture ends at its edges: what tiles draw beyond them is not part of it.
    const int picture_w = geo::picture_width(m.max_x, m.max_y);
    const int picture_h = geo::picture_height(m.max_x, m.max_y);
    const int right = std::min(left + band.width(), picture_w);
    const int bottom = std::min(top + band.height(), picture_h);
    const int clip_left = std::max(left, 0), clip_top = std::max(top, 0);
    if (clip_left >= right || clip_top >= bottom)
        return;
    // Tiles draw into the part of the band inside the picture, placed by the picture's
    // coordinates less that part's corner.
    const gfx::image_view inside = band.sub(gfx::rect{clip_left - left, clip_top - top, right - clip_left, bottom - clip_top});
    const int last_row = m.max_x + m.max_y;
    // Row d's boxes start at y = 16 * (d + 8). Its tiles reach from the raised layers'
    // tallest top down to the bottom of the fill or of a box.
    const int reach_down = std::max(m.fill_h, geo::cell_h);
    const int reach_up = m.tallest + 63;
    const int first = std::max(0, geo::floor_div(top - reach_down, 16) - 8);
    const int last = std::min(last_row, geo::floor_div(bottom + reach_up, 16) - 8 + 1);
    if (first > last)
        return;

    auto visible = [&](int x, int y, int w, int h) { return x < right && x + w > left && y < bottom && y + h > top; };

    // The cells whose tiles can reach the columns drawn, found straight from the columns:
    // a fill's left edge is its box's, a tile's right edge at most its box's and its left
    // edge at least the widest tile (moved 32 left by layer 3) before that. A few more at
    // the ends, where visible() decides.
    const gfx::sprite& fill = m.fill->sprite;
    drawing_range range;
    range.fill = {first, last, geo::screen_column_at(left - fill.width(), m.max_y), geo::screen_column_at(right, m.max_y)};
    range.tiles = {first, last, geo::screen_column_at(left - geo::cell_w, m.max_y),
                   geo::screen_column_at(right + m.widest, m.max_y)};
    const size_t columns = static_cast<size_t>(m.max_x) + 1;
    walk_drawing_order(m.max_x, m.max_y, range, walk_direction::forward, [&](int layer, int x, int y) {
        if (layer == fill_layer) {
            const int ox = geo::cell_origin_x(x, y, m.max_y);
            const int oy = geo::cell_origin_y(x, y);
            if (!m.fill_covered[static_cast<size_t>(y) * columns + static_cast<size_t>(x)] &&
                visible(ox, oy, fill.width(), fill.height()))
                fill.draw(inside, ox - clip_left, oy - clip_top);
            return true;
        }
        const tile* t = m.at(x, y, layer);
        if (!t)
            return true;
        if (stop.load(std::memory_order_relaxed))
            return false;
        const int w = t->width();
        const int h = t->height();
        const int tx = geo::layer_tile_x(layer, geo::cell_origin_x(x, y, m.max_y), w);
        const int ty = geo::layer_tile_y(layer, geo::cell_origin_y(x, y), h);
        if (visible(tx, ty, w, h))
            t->sprite.draw(inside, tx - clip_left, ty - clip_top);
        return true;
    });
}

} // namespace

region whole_picture(const map_data& map)
{
    return region{0, 0, geo::picture_width(map.max_x, map.max_y), geo::picture_height(map.max_x, map.max_y)};
}

struct prepared_map::data {
    resolved_map m;
};

namespace {

util::result<void> target_fits(region r, gfx::image_view target, int depth)
{
    if (target.width() < r.w || target.height() < r.h)
        return util::error{"Can't render the map", util::format_text("a %ix%i target cannot hold a %ix%i region",
                                                               target.width(), target.height(), r.w, r.h)};
    if (target.depth() != depth)
        return util::error{"Can't render the map",
                           util::format_text("a %i-bit target cannot take %i-bit tiles", target.depth(), depth)};
    return {};
}

} // namespace

prepared_map::prepared_map(std::unique_ptr<data> d) : d_(std::move(d)) {}
prepared_map::~prepared_map() = default;
prepared_map::prepared_map(prepared_map&&) noexcept = default;
prepared_map& prepared_map::operator=(prepared_map&&) noexcept = default;

util::result<prepared_map> prepare_map(const map_data& map, tile_set& tiles, const render_options& options)
{
    try {
        auto d = std::make_unique<prepared_map::data>();
        auto resolved = resolve(map, tiles, options, d->m);
        if (!resolved)
            return resolved.err();
        return prepared_map(std::move(d));
    } catch (const std::bad_alloc&) {
        return util::out_of_memory("Can't render the map");
    }
}

util::result<void> render_map(const map_data& map, tile_set& tiles, const render_options& options, region r,
                              gfx::image_view target)
{
    if (r.w <= 0 || r.h <= 0)
        return {};
    auto fits = target_fits(r, target, tiles.options().format.depth);
    if (!fits)
        return fits;
    auto prepared = prepare_map(map, tiles, options);
    if (!prepared)
        return prepared.err();
    return render_prepared(*prepared, options, r, target);
}

util::result<void> render_prepared(const prepared_map& prepared, const render_options& options, region r,
                                   gfx::image_view target)
{
    if (r.w <= 0 || r.h <= 0)
        return {};
    const resolved_map& m = prepared.d_->m;
    auto fits = target_fits(r, target, m.depth);
    if (!fits)
        return fits;
    try {
        std::optional<util::thread_pool> local_pool;
        util::thread_pool& pool = options.threads.get(local_pool);
        const int threads = pool.size();
        // A short region (an exporter's band) is cut finer, so that every thread still gets
        // a few jobs; below 8 rows the walk over the cell rows would cost more than it saves.
        const int band_rows = std::clamp((r.h + 3 * threads - 1) / (3 * threads), 8, max_band_rows);
        const int bands = (r.h + band_rows - 1) / band_rows;
        std::atomic<bool> stop{false};
        std::atomic<int> done{0};
        // Each band drawn in blocks of columns small enough to stay in a core's cache while
        // the tiles overlap in it: the layers draw every pixel several times over.
        const int block_w = std::max(64, static_cast<int>(block_bytes / (static_cast<int64_t>(band_rows) *
                                                                         gfx::bytes_per_pixel(m.depth))) & ~63);
        // Each block a job of its own: a short band still gives every core several, and
        // the last jobs of a band are small.
        const int blocks = (r.w + block_w - 1) / block_w;
        const int jobs = bands * blocks;
        auto job = [&](int j) {
            const int y = j / blocks * band_rows;
            const int x = j % blocks * block_w;
            const int rows = std::min(band_rows, r.h - y);
            draw_band(m, target.sub(gfx::rect{x, y, std::min(block_w, r.w - x), rows}), r.x + x, r.y + y, stop);
            done.fetch_add(1);
        };
        std::function<bool()> poll;
        if (options.progress)
            poll = [&] {
                const bool go_on = options.progress(static_cast<double>(done.load()) / jobs);
                if (!go_on)
                    stop.store(true);
                return go_on;
            };
        if (!pool.run(jobs, job, poll))
            return cancelled();
        return {};
    } catch (const std::bad_alloc&) {
        return util::out_of_memory("Can't render the map");
    }
}

util::result<gfx::image> render_whole_map(const map_data& map, tile_set& tiles, const render_options& options)
{
    const region r = whole_picture(map);
    util::result<gfx::image> picture = gfx::image::make(r.w, r.h, tiles.options().format.depth, true);
    if (!picture)
        return util::error{util::format_text("Can't allocate memory for map image (%i x %i)", r.w, r.h), {}};
    auto drawn = render_map(map, tiles, options, r, picture->view());
    if (!drawn)
        return drawn.err();
    return picture;
}
