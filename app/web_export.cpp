#include "app/web_export.h"

#include <allegro.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/settings.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "render/pyramid.h"
#include "render/render_map.h"
#include "render/rgb_rows.h"
#include "render/web_page.h"
#include "util/parallel.h"
#include "util/path_text.h"
#include "util/platform.h"
#include "util/result.h"
#include "web/web_files.h"

namespace fs = std::filesystem;

namespace {

struct web_request {
    std::string map_path;
    std::string dir;
    int threads = -1; // -1: the threads setting
    unsigned layers = 0x7F;
    bool quiet = false;
};

std::atomic<bool> interrupted{false};

void on_interrupt(int)
{
    interrupted = true;
}

util::result<void> write_bytes(const fs::path& path, const void* data, size_t size)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out)
        return util::error{"Can't write " + util::text_of(path), std::strerror(errno)};
    return {};
}

util::result<void> write_text(const fs::path& path, const std::string& text)
{
    return write_bytes(path, text.data(), text.size());
}

// A folder this command may replace: none yet, an empty one, or one it wrote before.
util::result<void> check_replaceable(const fs::path& dir)
{
    std::error_code ec;
    const auto status = fs::symlink_status(dir, ec);
    if (!fs::exists(status))
        return {};
    if (!fs::is_directory(status))
        return util::error{"Can't write the page to " + util::text_of(dir), "it exists and is not a folder"};
    if (fs::is_empty(dir, ec) || (fs::exists(dir / "tarnmap.js") && fs::is_directory(dir / "tiles")))
        return {};
    return util::error{"Can't write the page to " + util::text_of(dir),
                       "the folder holds other files; name a new folder or one made by --web"};
}

// Puts the finished folder in place of dir in one step when the file system can swap
// two names, so that a reader sees either the old page or the new one.
util::result<void> move_into_place(const fs::path& made, const fs::path& dir)
{
    std::error_code ec;
    const std::string made_text = util::text_of(made), dir_text = util::text_of(dir);
    if (!fs::exists(fs::symlink_status(dir, ec))) {
        if (const int e = util::platform::replace_file(made_text, dir_text); e != 0)
            return util::error{"Can't write the page to " + dir_text, std::strerror(e)};
        return {};
    }
    if (util::platform::exchange_names(made_text, dir_text) != 0) {
        // No swap here: move the old one aside, then the new one in.
        const std::string old = made_text + "-old";
        if (const int e = util::platform::replace_file(dir_text, old); e != 0)
            return util::error{"Can't replace " + dir_text, std::strerror(e)};
        if (const int e = util::platform::replace_file(made_text, dir_text); e != 0) {
            util::platform::replace_file(old, dir_text);
            return util::error{"Can't replace " + dir_text, std::strerror(e)};
        }
        fs::remove_all(util::path_of(old), ec);
        return {};
    }
    // The old page now sits under the temporary name.
    fs::remove_all(made, ec);
    return {};
}

// Everything but the tiles: the page, Leaflet with its licence and the map's data.
util::result<void> write_page(const fs::path& dir, const std::string& name, const map_data& map, int width,
                              int height, int top)
{
    for (const web_file& f : web_files()) {
        std::string text(reinterpret_cast<const char*>(f.data), f.size);
        if (std::strcmp(f.path, "index.html") == 0) {
            const size_t at = text.find("@TITLE@");
            if (at != std::string::npos)
                text.replace(at, 7, html_escaped(name));
        }
        if (auto written = write_text(dir / f.path, text); !written)
            return written;
    }
    const std::vector<uint8_t> cells = encode_cells(map);
    if (auto written = write_bytes(dir / "cells.bin", cells.data(), cells.size()); !written)
        return written;
    return write_text(dir / "map.js", map_script(name, width, height, top, cells));
}

util::result<pyramid_stats> make_folder_contents(const web_request& request, const settings_t& settings,
                                                 int depth, const fs::path& dir, progress_line& progress)
{
    auto map = load_map(request.map_path);
    if (!map)
        return map.err();
    const region whole = whole_picture(*map);
    const int top = pyramid::top_zoom(whole.w, whole.h);

    const std::string name = util::text_of(util::path_of(request.map_path).filename());
    if (auto page = write_page(dir, name, *map, whole.w, whole.h, top); !page)
        return page.err();

    const fs::path tiles_dir = dir / "tiles";
    if (const int e = util::platform::make_folder(util::text_of(tiles_dir)); e != 0)
        return util::error{"Can't create " + util::text_of(tiles_dir), std::strerror(e)};

    // Drawn at true colour even where the viewer runs at 8 bits, so black must be keyed
    // as it is at every other depth.
    settings_t drawn = settings;
    drawn.depth = depth;
    tile_set tiles(tile_options_for(drawn, depth, nullptr));
    render_options render;
    render.depth = depth;
    render.layers = request.layers;
    render.threads = request.threads >= 0 ? request.threads : settings.threads;
    // A few bands of the picture at a time, whatever the map's size. render_map spreads
    // one band over a handful of threads only, so several are drawn at once.
    const int threads = thread_count(render.threads);
    const int at_once = std::clamp(threads / 4, 1, 2);
    render.threads = std::max(1, threads / at_once);
    std::vector<BITMAP*> bands;
    for (int i = 0; i < at_once; ++i) {
        bands.push_back(create_bitmap_ex(depth, whole.w, pyramid::tile_size));
        if (!bands.back()) {
            for (BITMAP* b : bands)
                if (b)
                    destroy_bitmap(b);
            return util::error{"Can't allocate memory for a band of the picture", ""};
        }
    }
    // The colours a BMP of the same picture holds.
    const rgb_rows colours(depth);
    pyramid_options options;
    options.threads = threads;
    options.bands_at_once = at_once;
    options.progress = [&](double fraction) {
        progress.update(fraction, whole.h);
        return !interrupted;
    };
    // Resolved to its tiles once for all the bands, not once a band.
    auto prepared = prepare_map(*map, tiles, render);
    if (!prepared) {
        for (BITMAP* b : bands)
            destroy_bitmap(b);
        return prepared.err();
    }
    auto source = [&](int y, int rows, uint8_t* rgb, int slot) -> util::result<void> {
        BITMAP* band = bands[static_cast<size_t>(slot)];
        if (auto drawn = render_prepared(*prepared, render, region{0, y, whole.w, rows}, band); !drawn)
            return drawn;
        colours.convert(band, 0, rows, rgb);
        return {};
    };
    auto stats = write_pyramid(util::text_of(tiles_dir), whole.w, whole.h, source, options);
    for (BITMAP* b : bands)
        destroy_bitmap(b);
    return stats;
}

// The folder being made, removed by a failure that ends the process.
std::string folder_in_progress;

[[noreturn]] void print_and_exit(const std::string& text)
{
    if (!folder_in_progress.empty()) {
        std::error_code ec;
        fs::remove_all(util::path_of(folder_in_progress), ec);
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

int run(const web_request& request)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        print_and_exit("Allegro initialization failed.");
    auto loaded = load_settings_file();
    if (!loaded)
        print_and_exit(loaded.err().text());
    const settings_t& settings = *loaded;
    // The tiles are true colour whatever the viewer's depth: 8 bits would only lose colours.
    const int depth = settings.depth == 15 || settings.depth == 16 || settings.depth == 24 ? settings.depth : 32;
    set_color_depth(depth);

    std::string trimmed = request.dir;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const fs::path dir = fs::absolute(util::path_of(trimmed)).lexically_normal();
    if (auto ok = check_replaceable(dir); !ok)
        print_and_exit(ok.err().text());

    // From before the temporary folder exists: Ctrl+C stops the work at the next band and
    // the folder goes with it.
    util::platform::on_stop_request(on_interrupt);
    const std::string made_text = util::platform::make_unique_folder(
        util::text_of(dir.parent_path() / util::path_of("." + util::text_of(dir.filename()) + ".tmp-")));
    if (made_text.empty())
        print_and_exit("Can't write the page to " + util::text_of(dir) + ": " + std::strerror(errno));
    const fs::path made = util::path_of(made_text);
    folder_in_progress = made_text;

    progress_line progress(!request.quiet && util::platform::is_terminal(stderr));
    auto stats = make_folder_contents(request, settings, depth, made, progress);
    progress.clear();
    util::result<void> placed;
    if (stats) {
        // Every tile on the disk before the new folder takes the old one's place: one
        // flush of the file system costs far less than a flush of every tile.
        util::platform::sync_file_system(made_text);
        placed = move_into_place(made, dir);
    }
    folder_in_progress.clear();
    if (!stats || !placed) {
        std::error_code ec;
        fs::remove_all(made, ec);
        const util::error& e = !stats ? stats.err() : placed.err();
        std::fprintf(stderr, "Can't write the page to %s: %s\n", util::text_of(dir).c_str(), e.text().c_str());
        return 1;
    }
    return 0;
}

} // namespace

std::optional<int> run_web_command(int argc, char** argv)
{
    bool wanted = false;
    for (int i = 1; i < argc; ++i)
        wanted = wanted || std::strcmp(argv[i], "--web") == 0 || std::strncmp(argv[i], "--web=", 6) == 0;
    if (!wanted)
        return std::nullopt;

    web_request request;
    std::string layers = "0-6";
    CLI::App app{"Writes MAP as a folder of web tiles with a page that shows them (open DIR/index.html)",
                 "tarnmap-render"};
    // A path such as /tmp/x.png is a path, never a Windows-style option.
    app.allow_windows_style_options(false);
    app.add_option("map", request.map_path, "the map file (.tkz)")->required();
    app.add_option("--web", request.dir, "the folder to write; replaced whole if it holds an older page")
        ->required();
    app.add_option("--threads", request.threads, "threads to draw and encode with (0: every core; default: the setting)")
        ->check(CLI::Range(0, 1024));
    app.add_option("--layers", layers, "the layers to draw, e.g. 0,1,2 or 0-3,6 (default 0-6)");
    app.add_flag("--quiet", request.quiet, "no progress line");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    auto mask = parse_layers(layers);
    if (!mask) {
        std::fprintf(stderr, "%s\n", mask.err().text().c_str());
        return 1;
    }
    request.layers = *mask;
    return run(request);
}
