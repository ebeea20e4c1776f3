// export-make-fixture DIR: the benchmark world (bench/perf_fixture) at 64 x 64, 128 x 128
// and 255 x 255 cells as map files, and the same maps as isometric Tiled maps for
// tmxrasterizer: the tile pictures of each library as a PNG tileset (keyed pixels
// transparent), a fill layer and one tile layer per drawn layer with its pixel offsets,
// layered in the order the renderer's two passes draw them.
#include <allegro.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/perf_fixture.h"
#include "gfx/colour.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "map/geometry.h"
#include "codec/png_file.h"
#include "tests/map/map_builder.h"
#include "tests/support/test_support.h"
#include "util/safe_output.h"

namespace {

// Writes the fixture and two square maps to DIR, draws the tiles of libraries 3 to 7 into PNG
// sheets, then reads each map back from disk and writes it as TMX. The sheets come first because
// write_tileset returns the tileset_info records that write_tmx needs to turn a library and tile
// id into a gid. The TMX names its sheets by bare file name, so both have to stay in one folder. A
// failed result goes to die, which doesn't return, so the code after each check can use the value.
[[noreturn]] void die(const std::string& text)
{
    std::fprintf(stderr, "export-make-fixture: %s\n", text.c_str());
    std::exit(1);
}

// Passed to output_file::open and save_file to word their errors; the second argument is dropped,
// so the message names only the path.
util::error cannot_write(const std::string& path, const std::string&)
{
    return util::error{"can't write " + path, ""};
}

// Tile pictures per library beyond tile 0, as the fixture links them.
int tiles_in(int library)
{
    return library == 3 ? perf_sheet_tiles - 1 : perf_object_tiles;
}

// A map of n x n cells with every drawn layer of every cell set, ids spread as the
// largest map spreads them.
map_data square_map(int n)
{
    map_data map;
    map.head_block.fill('h');
    // max_x and max_y are the last index, not the size, and are held in a byte: n = 64 stores 63,
    // and n may not exceed 256.
    map.max_x = static_cast<uint8_t>(n - 1);
    map.max_y = static_cast<uint8_t>(n - 1);
    map.fill_tile = 1;
    for (int layer = 0; layer < geo::drawn_layers; ++layer) {
        const int tiles = tiles_in(geo::layer_library(layer));
        for (int y = 0; y < n; ++y) {
            gfx_row row{static_cast<uint8_t>(y), {}};
            for (int x = 0; x < n; ++x)
                row.tiles.push_back(
                    {static_cast<uint8_t>(x), static_cast<uint16_t>(1 + (x * 31 + y * 17 + layer * 7) % tiles)});
            map.gfx_layers[static_cast<size_t>(layer)].push_back(row);
        }
    }
    return map;
}

// One sheet as write_tmx needs it: its tiles own the gids first_gid to first_gid + count - 1, and
// w and h are the size of one tile in pixels, not of the sheet.
struct tileset_info {
    int library, first_gid, count, w, h, columns;
};

// Library `library` as a PNG sheet of `columns` columns, tile id i at index i - 1.
tileset_info write_tileset(tile_set& tiles, int library, int first_gid, const std::string& path)
{
    const int count = tiles_in(library);
    // Tile 1 sets the cell size for the whole sheet; the loop below stops the program at a tile of
    // another size, which would not fit its cell.
    auto first = tiles.get(library, 1);
    if (!first)
        die(first.err().text());
    const int w = (*first)->width(), h = (*first)->height();
    const int columns = 16;
    // Rounds up so that a last, partly filled row still gets space: 17 tiles in 16 columns take 2
    // rows.
    const int rows = (count + columns - 1) / columns;
    // Starts as all zeros, so keyed pixels and unused cells at the end of the sheet stay
    // transparent without being written.
    std::vector<std::uint8_t> rgba(static_cast<size_t>(columns * w) * rows * h * 4, 0);
    for (int id = 1; id <= count; ++id) {
        auto t = tiles.get(library, id);
        if (!t)
            die(t.err().text());
        const gfx::sprite& b = (*t)->sprite;
        if (b.width() != w || b.height() != h)
            die("tiles of one library differ in size");
        // Ids start at 1 but cells at 0: id 18 has index 17, which is column 1 of row 1, at pixel
        // (w, h).
        const int ox = ((id - 1) % columns) * w, oy = ((id - 1) / columns) * h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &rgba[((static_cast<size_t>(oy + y) * columns * w) + ox + x) * 4];
                if (!b.opaque(x, y))
                    continue;
                const gfx::rgb8 c = gfx::colour_parts(tiles.options().format, b.pixel(x, y));
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
                p[3] = 255;
            }
    }
    auto out = util::output_file::open(path, cannot_write);
    if (!out)
        die(out.err().text());
    if (auto written = write_png((*out)->stream(), rgba.data(), columns * w, rows * h, 4); !written)
        die(written.err().text());
    // Commit comes only after the whole picture has been written without an error.
    if (auto saved = (*out)->commit(); !saved)
        die(saved.err().text());
    return {library, first_gid, count, w, h, columns};
}

void write_tmx(const map_data& map, const std::vector<tileset_info>& sets, const std::string& path)
{
    const int w = map.max_x + 1, h = map.max_y + 1;
    // With first_gid 100 and count 20, id 1 gives 100 and id 20 gives 119. Id 0, an id past the
    // count or a library without a sheet gives 0, which Tiled reads as an empty cell.
    auto gid_of = [&](int library, int id) {
        for (const tileset_info& s : sets)
            if (s.library == library)
                return id >= 1 && id <= s.count ? s.first_gid + id - 1 : 0;
        return 0;
    };
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<map version=\"1.8\" orientation=\"isometric\" renderorder=\"right-down\" width=\"" << w << "\" height=\""
        << h << "\" tilewidth=\"64\" tileheight=\"32\" infinite=\"0\">\n";
    for (const tileset_info& s : sets)
        out << " <tileset firstgid=\"" << s.first_gid << "\" name=\"gfx00" << s.library << "\" tilewidth=\"" << s.w
            << "\" tileheight=\"" << s.h << "\" tilecount=\"" << s.count << "\" columns=\"" << s.columns
            << "\">\n  <image source=\"gfx00" << s.library << ".png\" width=\"" << s.columns * s.w << "\" height=\""
            << (s.count + s.columns - 1) / s.columns * s.h << "\"/>\n </tileset>\n";
    int layer_id = 1;
    // Writes one layer from gids in row order, w values to a line, with a comma after each value
    // but the last. The captured layer_id goes up with each call, so the ids follow the drawing
    // order.
    auto layer = [&](const std::string& name, int dx, int dy, const std::vector<int>& gids) {
        out << " <layer id=\"" << layer_id++ << "\" name=\"" << name << "\" width=\"" << w << "\" height=\"" << h
            << "\" offsetx=\"" << dx << "\" offsety=\"" << dy << "\">\n  <data encoding=\"csv\">\n";
        for (size_t i = 0; i < gids.size(); ++i)
            out << gids[i] << (i + 1 < gids.size() ? "," : "") << ((i + 1) % static_cast<size_t>(w) == 0 ? "\n" : "");
        out << "  </data>\n </layer>\n";
    };
    const size_t cells = static_cast<size_t>(w) * h;
    layer("fill", 0, 0, std::vector<int>(cells, gid_of(geo::fill_library, map.fill_tile)));
    // Layers 0 and 2 form the renderer's first pass and the rest its second. Tiled draws later
    // layers on top, so sorting this list would change the picture.
    for (int l : {0, 2, 1, 3, 4, 5, 6}) {
        // Cells the map doesn't mention stay 0, which is empty; if a cell is listed twice, the
        // later entry wins. Entries outside the map are skipped, which keeps the index inside
        // gids.
        std::vector<int> gids(cells, 0);
        for (const gfx_row& row : map.gfx_layers[static_cast<size_t>(l)])
            for (const gfx_tile& t : row.tiles)
                if (t.x < w && row.y < h)
                    gids[static_cast<size_t>(row.y) * w + t.x] = gid_of(geo::layer_library(l), t.id);
        layer("layer " + std::to_string(l), geo::layer_offset_x(l), geo::layer_offset_y(l), gids);
    }
    out << "</map>\n";
    if (auto saved = util::save_file(path, out.str(), cannot_write); !saved)
        die(saved.err().text());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        die("usage: export-make-fixture DIR");
    const std::string dir = argv[1];
    // Runs before Allegro is started below, because making the fixture sets a colour depth of its
    // own. It also supplies largest.tkz, which is loaded below but not written here.
    make_perf_fixture(dir);
    write_file(dir + "/map64.tkz", encode_map(square_map(64)));
    write_file(dir + "/map128.tkz", encode_map(square_map(128)));

    start_allegro_headless(32);
    tile_set_options options;
    options.folders = {dir};
    tile_set tiles(options);
    std::vector<tileset_info> sets;
    int gid = 1;
    for (int library = 3; library <= 7; ++library) {
        sets.push_back(write_tileset(tiles, library, gid, dir + "/gfx00" + std::to_string(library) + ".png"));
        // Moves past the ids just used so that no two sheets share a gid: if the first sheet holds
        // 20 tiles, the second starts at 21.
        gid += sets.back().count;
    }
    for (const char* name : {"map64", "map128", "largest"}) {
        auto map = load_map(dir + "/" + name + ".tkz");
        if (!map)
            die(map.err().text());
        write_tmx(*map, sets, dir + "/" + name + ".tmx");
    }
    return 0;
}
