#include "render/render_map.h"

#include <allegro.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "util/parallel.h"
#include "util/platform.h"
#include "util/text.h"

namespace {

// Rows of the picture one job draws. Small enough that every core gets many bands and a
// slow band does not keep the rest waiting; large enough that each band's walk over the
// cell rows that reach it costs little next to its drawing.
constexpr int max_band_rows = 64;

// Libraries 3 to 7, the only ones the picture draws from.
constexpr int first_library = 3;
constexpr int library_count = 5;

struct sub_bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};

// The map's drawn layers resolved to tiles once, in the order the picture draws them, so
// that the first tile that cannot be had is the one the drawing would have met first.
struct resolved_map {
    int max_x = 0, max_y = 0;
    const tile* fill = nullptr;
    std::vector<const tile*> cells;  // per cell and drawn layer; null: nothing drawn
    int tallest = 0;                 // the largest tile height, for finding the rows a band needs
    int fill_h = 0;

    const tile* at(int x, int y, int layer) const { return cells[geo::cell_layer_index(x, y, layer, max_x)]; }
};

class tile_lookup {
public:
    explicit tile_lookup(tile_set& tiles) : tiles_(tiles), cache_(static_cast<size_t>(library_count) << 16) {}
    util::result<const tile*> get(int library, uint16_t id)
    {
        const tile*& slot = cache_[(static_cast<size_t>(library - first_library) << 16) | id];
        if (slot)
            return slot;
        auto found = tiles_.get(library, id);
        if (found)
            slot = *found;
        return found;
    }

private:
    tile_set& tiles_;
    std::vector<const tile*> cache_;
};

util::error cancelled()
{
    return util::error{"Cancelled", {}};
}

util::result<void> resolve(const map_data& map, tile_set& tiles, const render_options& options, resolved_map& out)
{
    out.max_x = map.max_x;
    out.max_y = map.max_y;
    const int max_x = map.max_x;
    const int max_y = map.max_y;
    std::vector<uint16_t> ids(static_cast<size_t>(max_x + 1) * static_cast<size_t>(max_y + 1) * geo::drawn_layers, 0);
    for (int layer = 0; layer < geo::drawn_layers; ++layer) {
        if (!(options.layers & (1u << layer)))
            continue;
        for (const gfx_row& row : map.gfx_layers[static_cast<size_t>(layer)])
            for (const gfx_tile& t : row.tiles) {
                // The file does not bound its entries by the map's size; one beyond it has no cell.
                if (t.x > max_x || row.y > max_y)
                    continue;
                ids[geo::cell_layer_index(t.x, row.y, layer, max_x)] = t.id;
            }
    }

    tile_lookup lookup(tiles);
    auto fill = lookup.get(geo::fill_library, map.fill_tile);
    if (!fill)
        return fill.err();
    out.fill = *fill;
    out.fill_h = out.fill->bitmap->h;
    out.tallest = out.fill_h;
    out.cells.assign(ids.size(), nullptr);

    int visited = 0;
    util::result<void> failed;
    bool stop = false;
    auto resolve_pass = [&](std::initializer_list<int> layers) {
        geo::for_each_cell_in_screen_order(max_x, max_y, [&](int x, int y) {
            if (stop)
                return;
            // A hostile library can make single tiles slow to load; let the user give up.
            if (options.progress && ++visited % 4096 == 0 && !options.progress(0.0)) {
                failed = cancelled();
                stop = true;
                return;
            }
            for (int layer : layers) {
                const size_t at = geo::cell_layer_index(x, y, layer, max_x);
                if (ids[at] == 0)
                    continue;
                auto t = lookup.get(geo::layer_library(layer), ids[at]);
                if (!t) {
                    failed = t.err();
                    stop = true;
                    return;
                }
                out.cells[at] = *t;
                out.tallest = std::max(out.tallest, (*t)->bitmap->h);
            }
        });
    };
    resolve_pass({0, 2});
    if (!stop)
        resolve_pass({1, 3, 4, 5, 6});
    return failed;
}

void draw_tile(BITMAP* target, const tile* t, int x, int y)
{
    // A run-length copy is only good for a picture of its own depth; draw_sprite does the rest.
    if (t->sprite && t->sprite->color_depth == bitmap_color_depth(target))
        draw_rle_sprite(target, t->sprite, x, y);
    else
        draw_sprite(target, t->bitmap, x, y);
}

// Draws every tile reaching into rows [top, top + band->h) and columns [left, left + band->w)
// of the picture, in the picture's order, into band (whose corner is that point).
void draw_band(const resolved_map& m, BITMAP* band, int left, int top, const std::atomic<bool>& stop)
{
    clear_bitmap(band);
    // The picture ends at its edges: what tiles draw beyond them is not part of it.
    const int picture_w = geo::picture_width(m.max_x, m.max_y);
    const int picture_h = geo::picture_height(m.max_x, m.max_y);
    const int right = std::min(left + band->w, picture_w);
    const int bottom = std::min(top + band->h, picture_h);
    const int clip_left = std::max(left, 0), clip_top = std::max(top, 0);
    if (clip_left >= right || clip_top >= bottom)
        return;
    set_clip_rect(band, clip_left - left, clip_top - top, right - 1 - left, bottom - 1 - top);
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

    const BITMAP* fill = m.fill->bitmap;
    for (int y = 0; y <= m.max_y; ++y) {
        const int x_from = std::max(0, first - y);
        const int x_to = std::min(m.max_x, last - y);
        for (int x = x_from; x <= x_to; ++x) {
            const int ox = geo::cell_origin_x(x, y, m.max_y);
            const int oy = geo::cell_origin_y(x, y);
            if (visible(ox, oy, fill->w, fill->h))
                draw_tile(band, m.fill, ox - left, oy - top);
        }
    }

    auto pass = [&](std::initializer_list<int> layers) {
        for (int d = first; d <= last; ++d) {
            if (stop.load(std::memory_order_relaxed))
                return;
            int x = d < m.max_y ? 0 : d - m.max_y;
            int y = d < m.max_y ? d : m.max_y;
            for (; x <= m.max_x && y >= 0; ++x, --y) {
                const int ox = geo::cell_origin_x(x, y, m.max_y);
                const int oy = geo::cell_origin_y(x, y);
                for (int layer : layers) {
                    const tile* t = m.at(x, y, layer);
                    if (!t)
                        continue;
                    const int w = t->bitmap->w;
                    const int h = t->bitmap->h;
                    const int tx = geo::layer_tile_x(layer, ox, w);
                    const int ty = geo::layer_tile_y(layer, oy, h);
                    if (visible(tx, ty, w, h))
                        draw_tile(band, t, tx - left, ty - top);
                }
            }
        }
    };
    pass({0, 2});
    pass({1, 3, 4, 5, 6});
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

util::result<void> target_fits(region r, BITMAP* target)
{
    if (target->w < r.w || target->h < r.h)
        return util::error{"Can't render the map", format_text("a %ix%i target cannot hold a %ix%i region", target->w,
                                                               target->h, r.w, r.h)};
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
        return util::error{"Can't render the map", "out of memory"};
    }
}

util::result<void> render_map(const map_data& map, tile_set& tiles, const render_options& options, region r,
                              BITMAP* target)
{
    if (r.w <= 0 || r.h <= 0)
        return {};
    auto fits = target_fits(r, target);
    if (!fits)
        return fits;
    auto prepared = prepare_map(map, tiles, options);
    if (!prepared)
        return prepared.err();
    return render_prepared(*prepared, options, r, target);
}

util::result<void> render_prepared(const prepared_map& prepared, const render_options& options, region r,
                                   BITMAP* target)
{
    if (r.w <= 0 || r.h <= 0)
        return {};
    auto fits = target_fits(r, target);
    if (!fits)
        return fits;
    try {
        const resolved_map& m = prepared.d_->m;

        // Other kinds of bitmap may be the screen's own memory: one thread draws them.
        const int threads = is_memory_bitmap(target) ? thread_count(options.threads) : 1;
        // A short region (an exporter's band) is cut finer, so that every thread still gets
        // a few jobs; below 8 rows the walk over the cell rows would cost more than it saves.
        const int band_rows = std::clamp((r.h + 3 * threads - 1) / (3 * threads), 8, max_band_rows);
        // Each band draws through a sub-bitmap of its own: Allegro keeps the clipping
        // rectangle in the bitmap, so bands sharing one would clip each other.
        const int bands = (r.h + band_rows - 1) / band_rows;
        std::vector<std::unique_ptr<BITMAP, sub_bitmap_deleter>> views;
        views.reserve(static_cast<size_t>(bands));
        for (int b = 0; b < bands; ++b) {
            const int y = b * band_rows;
            BITMAP* view = create_sub_bitmap(target, 0, y, r.w, std::min(band_rows, r.h - y));
            if (!view)
                throw std::bad_alloc();
            views.emplace_back(view);
        }
        std::atomic<bool> stop{false};
        std::atomic<int> done{0};
        auto job = [&](int b) {
            draw_band(m, views[static_cast<size_t>(b)].get(), r.x, r.y + b * band_rows, stop);
            done.fetch_add(1);
        };
        std::function<bool()> poll;
        if (options.progress)
            poll = [&] {
                const bool go_on = options.progress(static_cast<double>(done.load()) / bands);
                if (!go_on)
                    stop.store(true);
                return go_on;
            };
        if (!run_parallel(bands, threads, job, poll))
            return cancelled();
        return {};
    } catch (const std::bad_alloc&) {
        return util::error{"Can't render the map", "out of memory"};
    }
}

namespace {

// A whole picture is hundreds of megabytes touched once, page by page: in 2 MiB pages the
// kernel takes a fault per 512 of the small ones, where it allows them.
void ask_for_huge_pages(BITMAP* picture)
{
    if (!is_memory_bitmap(picture) || picture->h < 2)
        return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(picture->line[0]);
    const uintptr_t end = reinterpret_cast<uintptr_t>(picture->line[picture->h - 1]) +
                          static_cast<uintptr_t>(picture->w) * static_cast<uintptr_t>((bitmap_color_depth(picture) + 7) / 8);
    if (end > start)
        util::platform::advise_huge_pages(picture->line[0], end - start);
}

} // namespace

BITMAP* new_picture_bitmap(int w, int h, int depth)
{
    BITMAP* picture = create_bitmap_ex(depth, w, h);
    if (picture)
        ask_for_huge_pages(picture);
    return picture;
}

util::result<BITMAP*> render_whole_map(const map_data& map, tile_set& tiles, const render_options& options,
                                       BITMAP* (*factory)(int w, int h))
{
    const region r = whole_picture(map);
    BITMAP* picture = factory ? factory(r.w, r.h) : new_picture_bitmap(r.w, r.h, options.depth);
    if (!picture)
        return util::error{format_text("Can't allocate memory for map image (%i x %i)", r.w, r.h), {}};
    if (factory)
        ask_for_huge_pages(picture);
    auto drawn = render_map(map, tiles, options, r, picture);
    if (!drawn) {
        destroy_bitmap(picture);
        return drawn.err();
    }
    return picture;
}
