#include "render/tmx_export.h"

#include <allegro.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "render/geometry.h"
#include "render/png_file.h"
#include "util/path_text.h"
#include "util/platform.h"

namespace fs = std::filesystem;

namespace {

using geo::cell_h;
using geo::cell_w;
using geo::drawn_layers;
using geo::fill_library;
using geo::layer_library;
using geo::layer_offset_x;
using geo::layer_offset_y;

std::string library_name(int library)
{
    char name[16];
    std::snprintf(name, sizeof name, "gfx%03d", library);
    return name;
}

// A tile as it goes out: which of its pixels are drawn, and the image file's pixels,
// padded on the left to a cell's width when narrower, so that Tiled's tile layers, which
// stand a tile on the left of its cell, put it against the right as the viewer does.
struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> opaque;  // w * h
    int image_w = 0;
    std::vector<uint8_t> rgba;    // image_w * h * 4
    std::string source;           // relative to the tileset file

    bool drawn(int x, int y) const { return opaque[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
};

picture read_picture(BITMAP* bmp)
{
    picture p;
    p.w = bmp->w;
    p.h = bmp->h;
    p.image_w = std::max(p.w, cell_w);
    int pad = p.image_w - p.w;
    p.opaque.assign(static_cast<size_t>(p.w) * static_cast<size_t>(p.h), 0);
    p.rgba.assign(static_cast<size_t>(p.image_w) * static_cast<size_t>(p.h) * 4, 0);
    const int depth = bitmap_color_depth(bmp);
    const int mask = bitmap_mask_color(bmp);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            int c = getpixel(bmp, x, y);
            if (c == mask)
                continue;
            p.opaque[static_cast<size_t>(y) * static_cast<size_t>(p.w) + static_cast<size_t>(x)] = 1;
            uint8_t* out = &p.rgba[(static_cast<size_t>(y) * static_cast<size_t>(p.image_w) + static_cast<size_t>(x + pad)) * 4];
            out[0] = static_cast<uint8_t>(getr_depth(depth, c));
            out[1] = static_cast<uint8_t>(getg_depth(depth, c));
            out[2] = static_cast<uint8_t>(getb_depth(depth, c));
            out[3] = 255;
        }
    return p;
}

// One tile drawn by the viewer, where its picture lands on the whole-map picture.
struct draw {
    int layer, x, y;
    uint16_t id;
    int left, top;
    const picture* pic;
};

bool pixels_meet(const draw& a, const draw& b)
{
    int x0 = std::max(a.left, b.left), x1 = std::min(a.left + a.pic->w, b.left + b.pic->w);
    int y0 = std::max(a.top, b.top), y1 = std::min(a.top + a.pic->h, b.top + b.pic->h);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (a.pic->drawn(x - a.left, y - a.top) && b.pic->drawn(x - b.left, y - b.top))
                return true;
    return false;
}

// Tiled draws a pass's tile layers one after another, each in the viewer's screen order,
// and then the pass's object group in its own order. A tile may stay in its tile layer
// unless a tile drawn before it by the viewer and sharing a pixel with it would be drawn
// after it by Tiled: one from a later tile layer of the pass, or one already moved to the
// objects. Tiles wider than a cell always go to the objects, which stand on their
// bottom-right corner as the viewer's tiles do. Deciding in the viewer's order settles
// each tile against all the earlier ones, so one walk gives the answer.
std::vector<tmx_object_tile> objects_of_pass(const std::vector<draw>& draws, const std::vector<int>& rank)
{
    constexpr int bucket = 64;
    std::map<std::pair<int, int>, std::vector<size_t>> buckets;
    std::vector<bool> is_object(draws.size(), false);
    std::vector<size_t> seen(draws.size(), SIZE_MAX);
    std::vector<tmx_object_tile> objects;
    auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    for (size_t i = 0; i < draws.size(); ++i) {
        const draw& d = draws[i];
        int bx0 = floor_div(d.left, bucket), bx1 = floor_div(d.left + d.pic->w - 1, bucket);
        int by0 = floor_div(d.top, bucket), by1 = floor_div(d.top + d.pic->h - 1, bucket);
        bool object = d.pic->w > cell_w;
        for (int by = by0; by <= by1 && !object; ++by)
            for (int bx = bx0; bx <= bx1 && !object; ++bx) {
                auto it = buckets.find({bx, by});
                if (it == buckets.end())
                    continue;
                for (size_t j : it->second) {
                    if (seen[j] == i)
                        continue;
                    seen[j] = i;
                    bool tiled_after = is_object[j] || rank[static_cast<size_t>(draws[j].layer)] > rank[static_cast<size_t>(d.layer)];
                    if (tiled_after && pixels_meet(draws[j], d)) {
                        object = true;
                        break;
                    }
                }
            }
        is_object[i] = object;
        if (object)
            objects.push_back({d.layer, d.x, d.y, d.id});
        for (int by = by0; by <= by1; ++by)
            for (int bx = bx0; bx <= bx1; ++bx)
                buckets[{bx, by}].push_back(i);
    }
    return objects;
}

util::result<void> write_text(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out)
        return util::error{"Cannot write " + util::text_of(path), ""};
    return {};
}

util::result<void> write_picture(const fs::path& path, const picture& p)
{
    const std::string text = util::text_of(path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(util::platform::open_file(text, "wb"), std::fclose);
    if (!file)
        return util::error{"Cannot write " + text, ""};
    if (util::result<void> r = write_png(file.get(), p.rgba.data(), p.image_w, p.h, 4); !r)
        return util::error{"Cannot write " + text, r.err().text()};
    if (std::fclose(file.release()) != 0)
        return util::error{"Cannot write " + text, ""};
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

util::result<void> export_tmx(const map_data& map, const std::string& tmx_path, const tmx_tile_source& tiles,
                              const tmx_export_options& options)
{
    const tmx_looks looks = viewer_looks();
    const fs::path folder = util::path_of(tileset_folder(tmx_path));
    const std::string folder_name = util::text_of(folder.filename());

    // Every tile wanted, by library.
    std::map<int, std::set<int>> wanted;
    wanted[fill_library].insert(map.fill_tile);
    std::array<std::map<std::pair<int, int>, uint16_t>, drawn_layers> cells;
    for (int l = 0; l < drawn_layers; ++l) {
        wanted[layer_library(l)];
        for (const auto& [cell, id] : merged_cells(map.gfx_layers[static_cast<size_t>(l)]))
            if (cell.first <= map.max_y && cell.second <= map.max_x) {
                cells[static_cast<size_t>(l)][cell] = id;
                wanted[layer_library(l)].insert(id);
            }
    }
    if (options.all_tiles)
        for (auto& [library, ids] : wanted) {
            util::result<std::vector<int>> all = tiles.ids(library);
            if (!all)
                return all.err();
            ids.insert(all->begin(), all->end());
        }

    std::map<std::pair<int, int>, picture> pictures;
    std::vector<tmx_tileset> tilesets;
    std::error_code ec;
    for (const auto& [library, ids] : wanted) {
        tmx_tileset ts;
        ts.library = library;
        ts.path = folder_name + "/" + library_name(library) + ".tsx";
        fs::create_directories(folder / library_name(library), ec);
        if (ec)
            return util::error{"Cannot make the folder " + util::text_of(folder / library_name(library)), ec.message()};
        for (int id : ids) {
            util::result<BITMAP*> bmp = tiles.picture(library, id);
            if (!bmp)
                return bmp.err();
            picture p = read_picture(*bmp);
            p.source = library_name(library) + "/" + std::to_string(id) + ".png";
            if (util::result<void> r = write_picture(folder / p.source, p); !r)
                return r;
            ts.tiles[id] = {p.source, p.image_w, p.h};
            pictures[{library, id}] = std::move(p);
        }
        tilesets.push_back(std::move(ts));
    }

    tmx_export how;
    how.looks = looks;
    how.tilesets = std::move(tilesets);
    const picture& fill = pictures.at({fill_library, map.fill_tile});
    // The viewer puts the fill's top-left corner on the box's; Tiled stands the image on
    // the box's bottom-left corner, the picture inside it padded on the left.
    how.fill_offset_x = -(fill.image_w - fill.w);
    how.fill_offset_y = fill.h - cell_h;
    // Cells the viewer fills in another order than Tiled's stand at least a cell's width
    // apart, so only a wider fill can show the difference.
    how.fill_as_objects = fill.w > cell_w;
    how.fill_width = fill.image_w;
    how.fill_height = fill.h;

    const std::vector<int> passes[2] = {{std::begin(geo::pass_1_layers), std::end(geo::pass_1_layers)},
                                        {std::begin(geo::pass_2_layers), std::end(geo::pass_2_layers)}};
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int> rank(drawn_layers, 0);
        for (size_t i = 0; i < passes[pass].size(); ++i)
            rank[static_cast<size_t>(passes[pass][i])] = static_cast<int>(i);
        std::vector<draw> draws;
        geo::for_each_cell_in_screen_order(map.max_x, map.max_y, [&](int x, int y) {
            for (int l : passes[pass]) {
                auto it = cells[static_cast<size_t>(l)].find({y, x});
                if (it == cells[static_cast<size_t>(l)].end())
                    continue;
                const picture& p = pictures.at({layer_library(l), it->second});
                int left = geo::layer_tile_x(l, geo::cell_origin_x(x, y, map.max_y), p.w);
                int top = geo::layer_tile_y(l, geo::cell_origin_y(x, y), p.h);
                draws.push_back({l, x, y, it->second, left, top, &p});
            }
        });
        how.objects[static_cast<size_t>(pass)] = objects_of_pass(draws, rank);
    }

    util::result<std::string> text = write_tmx(map, how);
    if (!text)
        return text.err();
    for (const tmx_tileset& ts : how.tilesets)
        if (util::result<void> r = write_text(folder / (library_name(ts.library) + ".tsx"), write_tsx(ts)); !r)
            return r;
    return write_text(tmx_path, *text);
}
