#include "render/render_map.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "gfx/colour.h"
#include "gfx/coverage.h"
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
    const gfx::sprite* fill = nullptr;
    std::vector<const gfx::sprite*> cells; // per cell and drawn layer; null: nothing drawn
    int tallest = 0;                 // the largest tile height, for finding the rows a band needs
    int widest = 0;                  // the largest tile width, for finding the cells a block needs
    int fill_h = 0;
    int depth = 32;                  // of the pixels drawn
    // A pixel no tile covers, in the pixels drawn: 0 of the tiles, as the layout has it.
    uint8_t background[4] = {0, 0, 0, 0};
    bool black_background = true;    // every byte of it zero
    // The tiles made in the layout drawn, when it is not the tiles' own.
    std::vector<gfx::sprite> recoloured;

    const gfx::sprite* at(int x, int y, int layer) const { return cells[geo::cell_layer_index(x, y, layer, max_x)]; }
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

// The tiles made in the layout drawn, on every thread, with the pixel no tile covers;
// each of sprites then points at its own. The tiles' own layout keeps them as they are.
void recolour(drawn_layout layout, const gfx::pixel_format& format, util::thread_pool& pool,
              std::vector<const gfx::sprite*>& sprites, resolved_map& out)
{
    out.depth = drawn_depth(layout, format.depth);
    if (layout == drawn_layout::tiles || (layout == drawn_layout::bmp && format.depth == 8))
        return;
    const gfx::colour_rows rows(format);
    auto convert = [&](const uint8_t* pixels, int count, uint8_t* to) {
        if (layout == drawn_layout::bmp)
            rows.to_bmp(pixels, count, to);
        else
            rows.to_rgb(pixels, count, to);
    };
    out.recoloured.resize(sprites.size());
    pool.run(static_cast<int>(sprites.size()), [&](int i) {
        out.recoloured[static_cast<size_t>(i)] = sprites[static_cast<size_t>(i)]->recoloured(out.depth, convert);
    });
    for (size_t i = 0; i < sprites.size(); ++i)
        sprites[i] = &out.recoloured[i];
    const uint8_t zero[4] = {0, 0, 0, 0};
    convert(zero, 1, out.background);
    out.black_background = std::all_of(std::begin(out.background), std::end(out.background), [](uint8_t b) { return b == 0; });
}

util::result<void> resolve(const map_data& map, tile_set& tiles, const render_options& options, util::thread_pool& pool,
                           resolved_map& out)
{
    const cell_table table(map);
    out.max_x = table.max_x();
    out.max_y = table.max_y();
    // Asked for in drawing order, so that the first tile that cannot be had is the one the
    // drawing would have met first; decoded on every thread meanwhile.
    const std::vector<tile_key> met = tiles_met(table, options.layers);
    // A hostile library can make single tiles slow to load; let the user give up.
    std::function<bool()> poll;
    if (options.progress)
        poll = [&] { return options.progress(0.0); };
    const std::vector<const tile*> got = TRY(tiles.get_all(met, pool, poll));
    std::vector<const gfx::sprite*> sprites(met.size());
    for (size_t i = 0; i < met.size(); ++i)
        sprites[i] = &got[i]->sprite;
    recolour(options.layout, tiles.options().format, pool, sprites, out);
    std::vector<const gfx::sprite*> by_slot(static_cast<size_t>(library_count) << 16, nullptr);
    for (size_t i = 0; i < met.size(); ++i)
        by_slot[tile_slot(met[i].library, static_cast<uint16_t>(met[i].id))] = sprites[i];

    out.fill = sprites[0];
    out.fill_h = out.fill->height();
    out.tallest = out.fill_h;
    out.widest = out.fill->width();
    out.cells.assign((static_cast<size_t>(out.max_x) + 1) * (static_cast<size_t>(out.max_y) + 1) * geo::drawn_layers,
                     nullptr);
    walk_layer_tiles(table, {}, options.layers, walk_direction::forward, [&](int layer, int x, int y, uint16_t id) {
        const gfx::sprite* t = by_slot[tile_slot(geo::layer_library(layer), id)];
        out.cells[geo::cell_layer_index(x, y, layer, out.max_x)] = t;
        out.tallest = std::max(out.tallest, t->height());
        out.widest = std::max(out.widest, t->width());
    });
    return {};
}

// Sets n pixels from p to the pixel no tile covers.
void fill_background(uint8_t* p, int n, const resolved_map& m)
{
    const int bytes = gfx::bytes_per_pixel(m.depth);
    if (m.black_background) {
        std::memset(p, 0, static_cast<size_t>(n) * static_cast<size_t>(bytes));
        return;
    }
    for (int i = 0; i < n; ++i, p += bytes)
        std::memcpy(p, m.background, static_cast<size_t>(bytes));
}

// Every pixel of band outside inside, a view within it whose corner is at (dx, dy) of
// band, set to the pixel no tile covers.
void clear_outside(const resolved_map& m, gfx::image_view band, gfx::image_view inside, int dx, int dy)
{
    const int bytes = gfx::bytes_per_pixel(band.depth());
    for (int y = 0; y < band.height(); ++y) {
        uint8_t* row = band.row(y);
        if (y < dy || y >= dy + inside.height()) {
            fill_background(row, band.width(), m);
            continue;
        }
        fill_background(row, dx, m);
        const int right = dx + inside.width();
        fill_background(row + static_cast<ptrdiff_t>(right) * bytes, band.width() - right, m);
    }
}

// The pixels of target that nothing covered, set to the pixel no tile covers.
void clear_uncovered(const resolved_map& m, gfx::image_view target, const gfx::coverage& cover)
{
    const int bytes = gfx::bytes_per_pixel(target.depth());
    for (int y = 0; y < target.height(); ++y) {
        uint8_t* row = target.row(y);
        cover.each_gap(y, [&](int a, int b) { fill_background(row + static_cast<ptrdiff_t>(a) * bytes, b - a, m); });
    }
}

// Draws every tile reaching into rows [top, top + band->h) and columns [left, left + band->w)
// of the picture into band (whose corner is that point), as drawing them in the picture's
// order would: front to back, the last tile drawn first, each pixel written by the first
// tile that covers it and by nothing behind it; black where none does.
void draw_band(const resolved_map& m, gfx::image_view band, int left, int top, const std::atomic<bool>& stop,
               gfx::coverage& cover)
{
    // The picture ends at its edges: what tiles draw beyond them is not part of it.
    const int picture_w = geo::picture_width(m.max_x, m.max_y);
    const int picture_h = geo::picture_height(m.max_x, m.max_y);
    const int right = std::min(left + band.width(), picture_w);
    const int bottom = std::min(top + band.height(), picture_h);
    const int clip_left = std::max(left, 0), clip_top = std::max(top, 0);
    if (clip_left >= right || clip_top >= bottom) {
        clear_outside(m, band, band.sub(gfx::rect{0, 0, 0, 0}), 0, 0);
        return;
    }
    // Tiles draw into the part of the band inside the picture, placed by the picture's
    // coordinates less that part's corner.
    const gfx::image_view inside = band.sub(gfx::rect{clip_left - left, clip_top - top, right - clip_left, bottom - clip_top});
    clear_outside(m, band, inside, clip_left - left, clip_top - top);
    cover.reset(inside.width(), inside.height());
    const int last_row = m.max_x + m.max_y;
    // Row d's boxes start at y = 16 * (d + 8). Its tiles reach from the raised layers'
    // tallest top down to the bottom of the fill or of a box.
    const int reach_down = std::max(m.fill_h, geo::cell_h);
    const int reach_up = m.tallest + 63;
    const int first = std::max(0, geo::floor_div(top - reach_down, 16) - 8);
    const int last = std::min(last_row, geo::floor_div(bottom + reach_up, 16) - 8 + 1);

    auto visible = [&](int x, int y, int w, int h) { return x < right && x + w > left && y < bottom && y + h > top; };

    // The cells whose tiles can reach the columns drawn, found straight from the columns:
    // a fill's left edge is its box's, a tile's right edge at most its box's and its left
    // edge at least the widest tile (moved 32 left by layer 3) before that. A few more at
    // the ends, where visible() decides.
    const gfx::sprite& fill = *m.fill;
    drawing_range range;
    range.fill = {first, last, geo::screen_column_at(left - fill.width(), m.max_y), geo::screen_column_at(right, m.max_y)};
    range.tiles = {first, last, geo::screen_column_at(left - geo::cell_w, m.max_y),
                   geo::screen_column_at(right + m.widest, m.max_y)};
    // Once every pixel is covered, nothing further back can show: the walk ends there.
    const bool finished = first > last ||
        walk_drawing_order(m.max_x, m.max_y, range, walk_direction::reverse, [&](int layer, int x, int y) {
            if (layer == fill_layer) {
                const int ox = geo::cell_origin_x(x, y, m.max_y);
                const int oy = geo::cell_origin_y(x, y);
                // Drawn last, it fills only what the cell's ground and the rest left open.
                if (visible(ox, oy, fill.width(), fill.height()))
                    fill.draw_under(inside, ox - clip_left, oy - clip_top, cover);
                return !cover.all_full();
            }
            const gfx::sprite* t = m.at(x, y, layer);
            if (!t)
                return true;
            if (stop.load(std::memory_order_relaxed))
                return false;
            const int w = t->width();
            const int h = t->height();
            const int tx = geo::layer_tile_x(layer, geo::cell_origin_x(x, y, m.max_y), w);
            const int ty = geo::layer_tile_y(layer, geo::cell_origin_y(x, y), h);
            if (visible(tx, ty, w, h))
                t->draw_under(inside, tx - clip_left, ty - clip_top, cover);
            return !cover.all_full();
        });
    if (!finished && !cover.all_full())
        return; // stopped: the band is not wanted
    clear_uncovered(m, inside, cover);
}

} // namespace

gfx::rect whole_picture(const map_data& map)
{
    return gfx::rect{0, 0, geo::picture_width(map.max_x, map.max_y), geo::picture_height(map.max_x, map.max_y)};
}

struct prepared_map::data {
    resolved_map m;
    // Coverages kept for the jobs of every render of this map: a job takes one and puts it
    // back, so that each thread's memory is allocated once, without thread-local objects
    // (mingw-w64's threads destroy those after their storage is gone).
    std::mutex covers_mutex;
    std::vector<std::unique_ptr<gfx::coverage>> covers;

    std::unique_ptr<gfx::coverage> take_cover()
    {
        std::lock_guard lock(covers_mutex);
        if (covers.empty())
            return std::make_unique<gfx::coverage>();
        std::unique_ptr<gfx::coverage> c = std::move(covers.back());
        covers.pop_back();
        return c;
    }
    void give_back(std::unique_ptr<gfx::coverage> c)
    {
        std::lock_guard lock(covers_mutex);
        covers.push_back(std::move(c));
    }
};

namespace {

util::result<void> target_fits(gfx::rect r, gfx::image_view target, int depth)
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

util::result<prepared_map> prepare_map(const map_data& map, tile_set& tiles, const render_options& options,
                                       util::thread_pool& pool)
{
    try {
        auto d = std::make_unique<prepared_map::data>();
        TRY(resolve(map, tiles, options, pool, d->m));
        return prepared_map(std::move(d));
    } catch (const std::bad_alloc&) {
        return util::out_of_memory("Can't render the map");
    }
}

util::result<void> render_map(const map_data& map, tile_set& tiles, const render_options& options,
                              util::thread_pool& pool, gfx::rect r, gfx::image_view target)
{
    if (r.w <= 0 || r.h <= 0)
        return {};
    auto fits = target_fits(r, target, drawn_depth(options.layout, tiles.options().format.depth));
    if (!fits)
        return fits;
    const prepared_map prepared = TRY(prepare_map(map, tiles, options, pool));
    return render_prepared(prepared, options, pool, r, target);
}

util::result<void> render_prepared(const prepared_map& prepared, const render_options& options, util::thread_pool& pool,
                                   gfx::rect r, gfx::image_view target)
{
    if (r.w <= 0 || r.h <= 0)
        return {};
    const resolved_map& m = prepared.d_->m;
    auto fits = target_fits(r, target, m.depth);
    if (!fits)
        return fits;
    try {
        const int threads = pool.size();
        // Bands as tall as they may be, as each band walks the cell rows reaching it; cut
        // shorter only while the region's blocks give the threads fewer than three jobs
        // each. Below 8 rows the walk would cost more than it saves.
        // Each band is drawn in blocks of columns small enough that the block and its
        // coverage stay in a core's cache while the tiles overlapping in it are walked;
        // each block is a job of its own.
        const int pixel_bytes = gfx::bytes_per_pixel(m.depth);
        auto block_width = [&](int rows) {
            return std::max(64, static_cast<int>(block_bytes / (static_cast<int64_t>(rows) * pixel_bytes)) & ~63);
        };
        auto jobs_of = [&](int rows) {
            return static_cast<int64_t>((r.h + rows - 1) / rows) * ((r.w + block_width(rows) - 1) / block_width(rows));
        };
        int band_rows = max_band_rows;
        while (band_rows > 8 && jobs_of(band_rows) < 3 * static_cast<int64_t>(threads))
            band_rows /= 2;
        const int bands = (r.h + band_rows - 1) / band_rows;
        std::atomic<bool> stop{false};
        std::atomic<int> done{0};
        const int block_w = block_width(band_rows);
        const int blocks = (r.w + block_w - 1) / block_w;
        const int jobs = bands * blocks;
        auto job = [&](int j) {
            const int y = j / blocks * band_rows;
            const int x = j % blocks * block_w;
            const int rows = std::min(band_rows, r.h - y);
            std::unique_ptr<gfx::coverage> cover = prepared.d_->take_cover();
            draw_band(m, target.sub(gfx::rect{x, y, std::min(block_w, r.w - x), rows}), r.x + x, r.y + y, stop, *cover);
            prepared.d_->give_back(std::move(cover));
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

util::result<gfx::image> render_whole_map(const map_data& map, tile_set& tiles, const render_options& options,
                                          util::thread_pool& pool)
{
    const gfx::rect r = whole_picture(map);
    util::result<gfx::image> picture =
        gfx::image::make(r.w, r.h, drawn_depth(options.layout, tiles.options().format.depth), true);
    if (!picture)
        return util::error{util::format_text("Can't allocate memory for map image (%i x %i)", r.w, r.h), {}};
    TRY(render_map(map, tiles, options, pool, r, picture->view()));
    return picture;
}
