// render/: drawing: any rectangle of the map's picture, the pixel pick, reduced pictures and the tile sheet.
// The whole-map picture, or any rectangle of it, drawn from a map and a tile set.
#pragma once

#include <functional>
#include <memory>

#include "gfx/image.h"
#include "map/geometry.h"
#include "util/parallel.h"
#include "util/result.h"

struct map_data;
class tile_set;

// The pixels a render writes: the tile set's own; a BMP file's rows (the indices at 8
// bits, else B, G, R: 24 bits); or R, G, B (24 bits). Each tile is made so once, when
// the map is prepared, so that the drawing writes the output's rows with no pass after.
enum class drawn_layout { tiles, bmp, rgb };

// The depth of a target drawn in that layout from tiles of that depth.
constexpr int drawn_depth(drawn_layout layout, int tile_depth)
{
    return layout == drawn_layout::tiles || (layout == drawn_layout::bmp && tile_depth == 8) ? tile_depth : 24;
}

struct render_options {
    unsigned layers = geo::all_layers;  // bit L set: layer L is drawn; the fill always is
    drawn_layout layout = drawn_layout::tiles;
    // Called on the calling thread now and then with the share of the work done;
    // returning false cancels the render.
    std::function<bool(double done)> progress;
};

// The rectangles here (gfx::rect) are of the whole-map picture, in its pixels.

// The rectangle of the whole picture a map has.
gfx::rect whole_picture(const map_data& map);

// Draws rectangle r of the map's whole picture into target, r's corner at target's
// (0, 0): every pixel equal to the same pixel of the full picture, black where no tile
// reaches (the pixel 0 of the tiles, in the options' layout). target has drawn_depth of
// the layout and the tile set's depth, and is at least r.w x r.h. Fails with the
// tile set's reason when a tile cannot be had, or "Cancelled" (of the cancelled kind) when progress said so.
util::result<void> render_map(const map_data& map, tile_set& tiles, const render_options& options,
                              util::thread_pool& pool, gfx::rect r, gfx::image_view target);

// A map resolved to its tiles once (with the options' layers), for drawing many
// rectangles of it without resolving it again for each: an exporter's bands.
class prepared_map {
public:
    struct data;
    explicit prepared_map(std::unique_ptr<data> d);
    ~prepared_map();
    prepared_map(prepared_map&&) noexcept;
    prepared_map& operator=(prepared_map&&) noexcept;

private:
    friend util::result<void> render_prepared(const prepared_map&, const render_options&, util::thread_pool&, gfx::rect,
                                              gfx::image_view);
    std::unique_ptr<data> d_;
};

util::result<prepared_map> prepare_map(const map_data& map, tile_set& tiles, const render_options& options,
                                       util::thread_pool& pool);

// render_map on a prepared map; the options' layers and layout are the ones it was
// prepared with.
util::result<void> render_prepared(const prepared_map& prepared, const render_options& options, util::thread_pool& pool,
                                   gfx::rect r, gfx::image_view target);

// A new picture holding the whole map at the tile set's depth, in huge pages where the
// system allows them. "Can't allocate memory for map image (W x H)" when it cannot be made.
util::result<gfx::image> render_whole_map(const map_data& map, tile_set& tiles, const render_options& options,
                                          util::thread_pool& pool);
