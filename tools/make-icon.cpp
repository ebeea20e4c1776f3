// make-icon: the program's icon, drawn from the demo world's own tiles: a diamond of its
// village by the river, cut from the map's picture, on a transparent square.
//
//   make-icon DEMO_DIR OUT_DIR SIZE...
//
// DEMO_DIR holds demo.tkz and gfx/; each SIZE gives OUT_DIR/SIZExSIZE/apps/tarnmap.png.
// The same bytes on every run: the picture and its reductions are exact.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "export/export_picture.h"
#include "export/fit.h"
#include "codec/png_file.h"
#include "util/parallel.h"
#include "util/safe_output.h"

namespace fs = std::filesystem;

namespace {

// The diamond: centred on the village square beside the river, a cell grid
// 768 pixels across (12 cells of 64) and half as high.
constexpr int centre_x = 2180, centre_y = 930;
constexpr int side = 768;

// The icon before its reductions: colour premultiplied by coverage (black outside the
// diamond) and the coverage as a grey picture, side x side each, reduced alike.
struct icon_square {
    std::vector<std::uint8_t> colour, cover;
};

// The map's picture under the diamond's rectangle, as packed R,G,B rows.
util::result<std::vector<std::uint8_t>> draw_strip(const fs::path& demo, util::thread_pool& pool)
{
    auto map = TRY(load_map((demo / "demo.tkz").string()));
    tile_set_options options;
    options.folders = {demo.string()};
    tile_set tiles(options);  // 32 bits in the exporters' layout
    render_options render;
    export_options exporting;
    const gfx::rect r{centre_x - side / 2, centre_y - side / 4, side, side / 2};
    std::vector<std::uint8_t> strip;
    TRY(export_map_rows(map, tiles, render, r, exporting, pool, [&](const std::uint8_t* rows, int count) {
        strip.insert(strip.end(), rows, rows + static_cast<std::size_t>(side) * 3 * count);
        return util::result<void>();
    }));
    return strip;
}

// A square with the diamond of strip across its middle.
icon_square cut_diamond(const std::vector<std::uint8_t>& strip)
{
    icon_square sq;
    sq.colour.assign(static_cast<std::size_t>(side) * side * 3, 0);
    sq.cover.assign(sq.colour.size(), 0);
    const int top = side / 4, half_w = side / 2, half_h = side / 4;
    for (int y = 0; y < side / 2; ++y)
        for (int x = 0; x < side; ++x) {
            const double dx = std::abs(x + 0.5 - half_w) / half_w, dy = std::abs(y + 0.5 - half_h) / half_h;
            if (dx + dy > 1)
                continue;
            const std::size_t at = (static_cast<std::size_t>(top + y) * side + x) * 3;
            for (int c = 0; c < 3; ++c) {
                sq.colour[at + c] = strip[(static_cast<std::size_t>(y) * side + x) * 3 + c];
                sq.cover[at + c] = 255;
            }
        }
    return sq;
}

// The square reduced to size x size, colour divided by coverage again, as a PNG at
// OUT_DIR/SIZExSIZE/apps/tarnmap.png.
util::result<void> write_icon(const icon_square& sq, int size, const fs::path& out_dir)
{
    const std::vector<std::uint8_t> c = resample_rgb(sq.colour.data(), side, side, size, size);
    const std::vector<std::uint8_t> a = resample_rgb(sq.cover.data(), side, side, size, size);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
    for (std::size_t p = 0; p < static_cast<std::size_t>(size) * size; ++p) {
        const int alpha = a[p * 3];
        for (int k = 0; k < 3; ++k)
            rgba[p * 4 + k] = alpha ? static_cast<std::uint8_t>(std::min(255, (c[p * 3 + k] * 255 + alpha / 2) / alpha)) : 0;
        rgba[p * 4 + 3] = static_cast<std::uint8_t>(alpha);
    }
    const fs::path path = out_dir / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / "tarnmap.png";
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return util::error{"cannot make " + path.parent_path().string(), ec.message()};
    auto out = TRY(util::output_file::open(path.string()));
    TRY(write_png(out->stream(), rgba.data(), size, size, 4, 9));
    return out->commit();
}

util::result<void> make_icons(int argc, char** argv, util::thread_pool& pool)
{
    if (argc < 4)
        return util::error{"usage: make-icon DEMO_DIR OUT_DIR SIZE...", {}};
    const fs::path demo = argv[1], out_dir = argv[2];
    auto strip = TRY(draw_strip(demo, pool));
    const icon_square sq = cut_diamond(strip);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 1 || size > side)
            return util::error{std::string("bad size ") + argv[i], {}};
        if (auto made = write_icon(sq, size, out_dir); !made)
            return made;
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    // Every core, for the one picture this draws.
    auto pool = util::thread_pool::start(0);
    util::result<void> made = pool ? make_icons(argc, argv, **pool) : util::result<void>(pool.err());
    if (!made) {
        std::fprintf(stderr, "make-icon: %s\n", made.err().text().c_str());
        return 1;
    }
    return 0;
}
