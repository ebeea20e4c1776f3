#include "tmx/tmx_export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "gfx/library_path.h"
#include "map/cells.h"
#include "map/geometry.h"
#include "codec/png_file.h"
#include "util/path_text.h"
#include "util/platform.h"
#include "util/safe_output.h"

namespace fs = std::filesystem;

namespace {

using geo::cell_h;
using geo::cell_w;
using geo::drawn_layers;
using geo::fill_library;
using geo::layer_library;
using geo::layer_offset_x;
using geo::layer_offset_y;

// A tile as it goes out: the image file's pixels, padded on the left to a cell's width
// when narrower, so that Tiled's tile layers, which stand a tile on the left of its cell,
// put it against the right as the viewer does; and the runs of its drawn pixels, found in
// those same pixels (alpha 255 is drawn, 0 is left out).
struct picture {
    int w = 0, h = 0;
    int image_w = 0;
    std::vector<uint8_t> rgba;    // image_w * h * 4
    std::string source;           // relative to the tileset file
    struct run {
        int y, x, length;  // in the tile's own pixels
    };
    std::vector<run> runs;
};

void find_runs(picture& p)
{
    const int pad = p.image_w - p.w;
    for (int y = 0; y < p.h; ++y) {
        const uint8_t* row = &p.rgba[static_cast<size_t>(y) * static_cast<size_t>(p.image_w) * 4];
        for (int x = 0; x < p.w;) {
            if (row[(x + pad) * 4 + 3] == 0) {
                ++x;
                continue;
            }
            int start = x;
            while (x < p.w && row[(x + pad) * 4 + 3] != 0)
                ++x;
            p.runs.push_back({y, start, x - start});
        }
    }
}

picture read_picture(const gfx::sprite& bmp, const gfx::pixel_format& format)
{
    picture p;
    p.w = bmp.width();
    p.h = bmp.height();
    p.image_w = std::max(p.w, cell_w);
    int pad = p.image_w - p.w;
    p.rgba.assign(static_cast<size_t>(p.image_w) * static_cast<size_t>(p.h) * 4, 0);
    gfx::pixel_format f = format;
    f.depth = bmp.depth();
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            if (!bmp.opaque(x, y))
                continue;
            const gfx::rgb8 c = gfx::colour_parts(f, bmp.pixel(x, y));
            uint8_t* out = &p.rgba[(static_cast<size_t>(y) * static_cast<size_t>(p.image_w) + static_cast<size_t>(x + pad)) * 4];
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            out[3] = 255;
        }
    find_runs(p);
    return p;
}

// One tile drawn by the viewer, where its picture lands on the whole-map picture.
struct draw {
    int layer, x, y;
    uint16_t id;
    int left, top;
    const picture* pic;
};

// Tiled draws a pass's tile layers one after another, each in the viewer's screen order,
// and then the pass's object group in its own order. A tile may stay in its tile layer
// unless a tile drawn before it by the viewer and sharing a pixel with it would be drawn
// after it by Tiled: one from a later tile layer of the pass, or one already moved to the
// objects. Tiles wider than a cell always go to the objects, which stand on their
// bottom-right corner as the viewer's tiles do. Deciding in the viewer's order settles
// each tile against all the earlier ones, so one walk gives the answer.
//
// Which earlier tiles cover a pixel matters only as the highest layer rank among them and
// whether one of them is an object, so that is all a canvas of the pass keeps per pixel:
// each tile reads and then marks only the runs of its drawn pixels, however many tiles
// overlap it. (Comparing every overlapping pair pixel by pixel took 67 s for a dense map
// of 64 x 256 tiles.)
std::vector<tmx_object_tile> objects_of_pass(const std::vector<draw>& draws, const std::vector<int>& rank)
{
    std::vector<tmx_object_tile> objects;
    if (draws.empty())
        return objects;
    int x0 = draws[0].left, y0 = draws[0].top, x1 = x0, y1 = y0;
    for (const draw& d : draws) {
        x0 = std::min(x0, d.left);
        y0 = std::min(y0, d.top);
        x1 = std::max(x1, d.left + d.pic->w);
        y1 = std::max(y1, d.top + d.pic->h);
    }
    const size_t stride = static_cast<size_t>(x1 - x0);
    // Per pixel: bit 7 set once an object covers it; below, 1 + the highest rank covering it.
    constexpr uint8_t object_bit = 0x80;
    std::vector<uint8_t> canvas(stride * static_cast<size_t>(y1 - y0), 0);
    for (const draw& d : draws) {
        const int own = rank[static_cast<size_t>(d.layer)];
        // A pixel shows an earlier tile Tiled would draw later: an object, or a higher rank.
        const uint8_t later = static_cast<uint8_t>(own + 1);
        bool object = d.pic->w > cell_w;
        for (size_t k = 0; k < d.pic->runs.size() && !object; ++k) {
            const picture::run& r = d.pic->runs[k];
            const uint8_t* at = &canvas[static_cast<size_t>(d.top - y0 + r.y) * stride + static_cast<size_t>(d.left - x0 + r.x)];
            uint8_t seen = 0;
            for (int i = 0; i < r.length; ++i)
                seen = std::max(seen, at[i]);
            object = seen > later;
        }
        const uint8_t mark = static_cast<uint8_t>(object ? object_bit : later);
        for (const picture::run& r : d.pic->runs) {
            uint8_t* at = &canvas[static_cast<size_t>(d.top - y0 + r.y) * stride + static_cast<size_t>(d.left - x0 + r.x)];
            for (int i = 0; i < r.length; ++i)
                at[i] = std::max(at[i], mark);
        }
        if (object)
            objects.push_back({d.layer, d.x, d.y, d.id});
    }
    return objects;
}

// A tileset file inside the temporary tileset folder, through a temporary of its own all
// the same, so that every document the export writes goes out one way.
util::result<void> write_text(const fs::path& path, const std::string& text)
{
    return util::save_file(util::text_of(path), text);
}

// The tile pictures are written straight: a library may hold thousands, and a temporary
// of each, flushed to the disk one by one, would cost more than the export itself; the
// folder holding them is the temporary, put on the disk whole at its commit.
util::result<void> write_picture(const fs::path& path, const picture& p)
{
    const std::string name = util::text_of(path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(util::platform::open_file(name, "wb"), std::fclose);
    if (!file)
        return util::error{"Can't save " + name + ": " + std::strerror(errno), ""};
    if (util::result<void> r = write_png(file.get(), p.rgba.data(), p.image_w, p.h, 4); !r)
        return util::error{"Can't save " + name, r.err().text()};
    if (std::fclose(file.release()) != 0)
        return util::error{"Can't save " + name + ": " + std::strerror(errno), ""};
    return {};
}

} // namespace

tmx_looks viewer_looks()
{
    tmx_looks looks{};
    for (int l = 0; l < drawn_layers; ++l)
        looks.layers[static_cast<size_t>(l)] = {layer_library(l), layer_offset_x(l), layer_offset_y(l)};
    looks.fill_library = fill_library;
    return looks;
}

std::string tileset_folder(const std::string& tmx_path)
{
    const fs::path p = util::path_of(tmx_path);
    return util::text_of(p.parent_path() / util::path_of(util::text_of(p.stem()) + "-tiles"));
}

// A folder made for an output, removed again by the destructor while it is still empty
// (a failure), kept once something was put in it.
class parent_made {
public:
    explicit parent_made(const fs::path& folder)
    {
        std::error_code ec;
        if (folder.empty() || fs::exists(fs::symlink_status(folder, ec)))
            return;
        // The outermost missing folder, so that all the new ones go again.
        fs::path first = folder;
        while (first.has_parent_path() && first.parent_path() != first &&
               !fs::exists(fs::symlink_status(first.parent_path(), ec)))
            first = first.parent_path();
        if (fs::create_directories(folder, ec)) {
            innermost_ = folder;
            outermost_ = first;
        }
    }
    ~parent_made()
    {
        if (innermost_.empty())
            return;
        // fs::remove takes only an empty folder, so what was put in them stays.
        std::error_code ec;
        for (fs::path p = innermost_; fs::remove(p, ec) && p != outermost_; p = p.parent_path()) {
        }
    }
    parent_made(const parent_made&) = delete;
    parent_made& operator=(const parent_made&) = delete;

private:
    fs::path innermost_, outermost_;
};

namespace {

using picture_map = std::map<std::pair<int, int>, picture>;  // by library and id

// Every tile the map draws, by library; every library a drawn layer takes its tiles from
// has its entry, even with no tile in it.
std::map<int, std::set<int>> tiles_drawn(const cell_table& table)
{
    std::map<int, std::set<int>> wanted;
    wanted[fill_library].insert(table.fill_tile());
    for (int l = 0; l < drawn_layers; ++l)
        wanted[layer_library(l)];
    walk_layer_tiles(table, {}, geo::all_layers, walk_direction::forward,
                     [&](int layer, int, int, uint16_t id) { wanted[layer_library(layer)].insert(id); });
    return wanted;
}

util::result<void> add_every_tile(std::map<int, std::set<int>>& wanted, const tmx_tile_source& tiles)
{
    for (auto& [library, ids] : wanted) {
        std::vector<int> all = TRY(tiles.ids(library));
        ids.insert(all.begin(), all.end());
    }
    return {};
}

// A folder per library in the folder being built, a PNG per tile in it, and the
// tilesets that name them; `folder` is where the built one goes, for the messages.
util::result<void> write_tilesets(const std::map<int, std::set<int>>& wanted, const tmx_tile_source& tiles,
                                  const fs::path& folder, const fs::path& building, std::vector<tmx_tileset>& tilesets,
                                  picture_map& pictures)
{
    const std::string folder_name = util::text_of(folder.filename());
    for (const auto& [library, ids] : wanted) {
        tmx_tileset ts;
        ts.library = library;
        ts.path = folder_name + "/" + library_file_name(library) + ".tsx";
        if (auto made = util::platform::make_folder(util::text_of(building / library_file_name(library))); !made)
            return util::error{"Can't save " + util::text_of(folder / library_file_name(library)) + ": " + made.err().what,
                               ""};
        for (int id : ids) {
            const gfx::sprite* bmp = TRY(tiles.picture(library, id));
            picture p = read_picture(*bmp, tiles.format);
            p.source = library_file_name(library) + "/" + std::to_string(id) + ".png";
            TRY(write_picture(building / p.source, p));
            ts.tiles[id] = {p.source, p.image_w, p.h};
            pictures[{library, id}] = std::move(p);
        }
        tilesets.push_back(std::move(ts));
    }
    return {};
}

void place_fill(tmx_layout& how, const picture& fill)
{
    // The viewer puts the fill's top-left corner on the box's; Tiled stands the image on
    // the box's bottom-left corner, the picture inside it padded on the left.
    how.fill_offset_x = -(fill.image_w - fill.w);
    how.fill_offset_y = fill.h - cell_h;
    // Cells the viewer fills in another order than Tiled's stand at least a cell's width
    // apart, so only a wider fill can show the difference.
    how.fill_as_objects = fill.w > cell_w;
    how.fill_width = fill.image_w;
    how.fill_height = fill.h;
}

// The tiles of each pass that must go to its object group (objects_of_pass).
std::array<std::vector<tmx_object_tile>, 2> objects_of_passes(const cell_table& table, const picture_map& pictures)
{
    std::array<std::vector<draw>, 2> draws;
    walk_layer_tiles(table, {}, geo::all_layers, walk_direction::forward, [&](int l, int x, int y, uint16_t id) {
        const picture& p = pictures.at({layer_library(l), id});
        const int left = geo::layer_tile_x(l, geo::cell_origin_x(x, y, table.max_y()), p.w);
        const int top = geo::layer_tile_y(l, geo::cell_origin_y(x, y), p.h);
        draws[static_cast<size_t>(pass_of(l))].push_back({l, x, y, id, left, top, &p});
    });
    // A layer's place among the layers of its pass.
    std::vector<int> rank(drawn_layers, 0);
    for (size_t i = 0; i < pass_1_layers.size(); ++i)
        rank[static_cast<size_t>(pass_1_layers[i])] = static_cast<int>(i);
    for (size_t i = 0; i < pass_2_layers.size(); ++i)
        rank[static_cast<size_t>(pass_2_layers[i])] = static_cast<int>(i);
    return {objects_of_pass(draws[0], rank), objects_of_pass(draws[1], rank)};
}

// The map file, then the tilesets into the folder being built; the map file put in
// place, then the folder.
util::result<void> write_map_files(const map_data& map, const tmx_layout& how, const std::string& tmx_path,
                                   util::output_folder& made, const fs::path& folder, const util::input_files& inputs)
{
    const fs::path building = util::path_of(made.path());
    std::string text = TRY(write_tmx(map, how));
    for (const tmx_tileset& ts : how.tilesets)
        TRY(write_text(building / (library_file_name(ts.library) + ".tsx"), write_tsx(ts)));
    TRY(util::save_file(tmx_path, text, util::saved_wording, inputs));
    if (util::result<void> r = made.commit(); !r)
        return util::error{"Can't save " + util::text_of(folder) + ": " + r.err().what, ""};
    return {};
}

} // namespace

util::result<void> export_tmx(const map_data& map, const std::string& tmx_path, const tmx_tile_source& tiles,
                              const tmx_export_options& options)
{
    const fs::path folder = util::path_of(tileset_folder(tmx_path));
    // Refused before any work: the map file's own check comes only once the tilesets are made.
    if (const std::string clash = util::input_clash(tmx_path, options.inputs, false); !clash.empty())
        return util::saved_wording(tmx_path, clash);
    const cell_table table(map);
    std::map<int, std::set<int>> wanted = tiles_drawn(table);
    if (options.all_tiles)
        TRY(add_every_tile(wanted, tiles));

    // The tilesets go to a folder beside the final one, put in its place after the map file,
    // so that a failure or an interruption leaves the older pair as it was.
    util::install_output_signal_handlers();
    // The folder that is to hold both is made when missing, so that a new place may be
    // named; a failure takes it away again while it is still empty.
    const parent_made parent(folder.parent_path());
    util::result<std::unique_ptr<util::output_folder>> made = util::output_folder::make(util::text_of(folder), true, options.inputs);
    if (!made)
        return util::error{"Can't save " + util::text_of(folder) + ": " + made.err().what, ""};

    tmx_layout how;
    how.looks = viewer_looks();
    how.original = options.original;
    picture_map pictures;
    if (util::result<void> r = write_tilesets(wanted, tiles, folder, util::path_of((*made)->path()), how.tilesets, pictures);
        !r)
        return r;
    place_fill(how, pictures.at({fill_library, map.fill_tile}));
    how.objects = objects_of_passes(table, pictures);
    return write_map_files(map, how, tmx_path, **made, folder, options.inputs);
}
