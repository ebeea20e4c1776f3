// app/render/: tarnmap-render: the viewer's picture of a map, or its tile sheet, written to a BMP or PNG
// file without a window, a band at a time; or, with --web, the map as a web page.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/command_line.h"
#include "app/common/map_places.h"
#include "app/common/map_thumbnails.h"
#include "app/common/report.h"
#include "app/common/settings.h"
#include "app/render/web_export.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "export/export_picture.h"
#include "export/fit.h"
#include "render/drawing_work.h"
#include "render/reduce.h"
#include "render/render_map.h"
#include "render/tile_sheet.h"
#include "util/parallel.h"
#include "util/path_text.h"
#include "util/platform.h"
#include "util/safe_output.h"
#include "util/text.h"

namespace {

// The command line as given, before its values are checked.
struct request {
    std::string map, out, web_dir, layers, region, scale = "1/1", format;
    std::vector<std::string> thumbnail_folders;
    bool sheet = false, quiet = false, no_thumbnails = false;
    int threads = -1, depth = 0, fit = 0, tile_memory_mb = 0, max_pixels = 0;
    CLI::Option* layers_option = nullptr;
};

void describe(CLI::App& app, request& r)
{
    app.description("Renders MAP as the viewer shows it (the whole map picture) and writes it to OUT, a band at a\n"
                    "time, without opening a window. The format follows OUT's extension (.bmp or .png);\n"
                    "OUT '-' is standard output. With --web DIR, writes a web page of the map to the folder\n"
                    "DIR instead (no OUT). tarnmap.ini is read from the working folder, else from beside\n"
                    "MAP; gfx/gfx003.tkx .. gfx/gfx007.tkx from ./gfx/, else from gfx/ beside MAP. After a\n"
                    "picture, MAP's thumbnails go to the desktop's cache ($XDG_CACHE_HOME/thumbnails, else\n"
                    "~/.cache/thumbnails); with --thumbnails DIR..., the cache is filled for every map\n"
                    "under the folders instead (no MAP).");
    app.set_version_flag("--version", version_text("tarnmap-render"));
    app.add_option("MAP", r.map, "the map file (.tkz)");
    app.add_option("OUT", r.out, "the picture to write: NAME.bmp, NAME.png or - for standard output");
    app.add_option("--web", r.web_dir, "write a web page of the map to the folder DIR instead of OUT; "
                                       "replaced whole if it holds an older page")
        ->type_name("DIR");
    CLI::Option* sheet = app.add_flag("--palette", r.sheet, "write the sheet of numbered ground tiles instead of the map");
    app.add_option("--threads", r.threads, "threads to draw and compress with (0: every core; default: the setting)")
        ->check(CLI::Range(0, 1024));
    r.layers_option = app.add_option("--layers", r.layers, "layers to draw, such as 0,1,2 or 0-3,6 (default 0-6; the fill always)");
    CLI::Option* region = app.add_option("--region", r.region, "X,Y,W,H: only this rectangle of the whole picture, in its pixels");
    CLI::Option* scale = app.add_option("--scale", r.scale, "1/N for N in 1, 2, 4, 8, 16, 32: the picture reduced by averaging N x N");
    app.add_flag("--quiet", r.quiet, "no progress line on standard error");
    app.add_option("--depth", r.depth, "colour depth to draw at: 15, 16, 24 or 32 (default: the setting)")
        ->check(CLI::IsMember({15, 16, 24, 32}));
    app.add_option("--tile-memory-mb", r.tile_memory_mb,
                   "MiB of tile pictures before \"Out of tile memory\" (default: the tile_memory_mb setting)")
        ->check(CLI::Range(1, 1 << 20));
    app.add_option("--max-pixels", r.max_pixels,
                   "N: refuse a picture whose tiles would cover more than N million pixels, before drawing any")
        ->check(CLI::Range(1, 1 << 30));
    app.add_option("--format", r.format, "bmp or png, for standard output (default: the extension, else bmp)");
    // A thumbnailer runs from any folder: the map's own folder stands in for the working one.
    app.add_option("--fit", r.fit, "N: the whole map fitted into N x N pixels (1 to 2048), tarnmap.ini and gfx/ read beside MAP")
        ->check(CLI::Range(1, max_fit_size))
        ->excludes(sheet)
        ->excludes(region)
        ->excludes(scale);
    app.add_option("--thumbnails", r.thumbnail_folders,
                   "fill the desktop's thumbnail cache for every map under the folders DIR... (no MAP): "
                   "those whose thumbnails are current are skipped")
        ->type_name("DIR");
    app.add_flag("--no-thumbnails", r.no_thumbnails,
                 "leave the desktop's thumbnail cache alone (as the setting thumbnails = no does)");
}

// The folder a --fit reads tarnmap.ini and gfx/ from, in place of the working one.
std::string fit_folder(const std::string& map)
{
    const std::filesystem::path beside = util::path_of(map).parent_path();
    return beside.empty() ? std::string(".") : util::text_of(beside);
}

util::result<gfx::rect> parse_region(const std::string& text)
{
    int v[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = i < 3 ? text.find(',', at) : text.size();
        if (comma == std::string::npos || !parse_int(text.substr(at, comma - at), v[i]))
            return util::error{"Bad --region: " + text, "give X,Y,W,H in pixels of the whole picture"};
        at = comma + 1;
    }
    if (v[2] <= 0 || v[3] <= 0)
        return util::error{"Bad --region: " + text, "the rectangle is empty: its width and height must be 1 or more"};
    return gfx::rect{v[0], v[1], v[2], v[3]};
}

// The part of r inside the picture; empty when none is.
gfx::rect clip(gfx::rect r, gfx::rect whole)
{
    const long long left = std::max<long long>(r.x, whole.x);
    const long long top = std::max<long long>(r.y, whole.y);
    const long long right = std::min<long long>(static_cast<long long>(r.x) + r.w, static_cast<long long>(whole.x) + whole.w);
    const long long bottom = std::min<long long>(static_cast<long long>(r.y) + r.h, static_cast<long long>(whole.y) + whole.h);
    if (right <= left || bottom <= top)
        return gfx::rect{0, 0, 0, 0};
    return gfx::rect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                  static_cast<int>(bottom - top)};
}

util::result<int> parse_scale(const std::string& text)
{
    int n = 0;
    const std::string number = text.rfind("1/", 0) == 0 ? text.substr(2) : text;
    if (!parse_int(number, n) || !offered_reduction(n))
        return util::error{"Bad --scale: " + text, "give 1/N for N in 1, 2, 4, 8, 16 or 32"};
    return n;
}

template <typename T>
T or_usage_error(util::result<T> r)
{
    if (!r)
        usage_error(r.err().text());
    return std::move(*r);
}

// What the command line asks for, checked before any file is read: a mistake is a
// usage error.
struct checked {
    picture_format format = picture_format::bmp;
    unsigned layers = geo::all_layers;
    int reduction = 1;
    std::optional<gfx::rect> asked;
};

checked check_picture_request(const request& r)
{
    if (r.map.empty())
        usage_error("MAP is required");
    if (r.out.empty())
        usage_error("OUT is required");
    checked c;
    if (!r.format.empty())
        c.format = or_usage_error(format_by_name(r.format));
    else if (r.out != "-")
        c.format = or_usage_error(format_for_extension(r.out));
    if (r.layers_option->count() > 0)
        c.layers = or_usage_error(parse_layers(r.layers));
    c.reduction = or_usage_error(parse_scale(r.scale));
    if (!r.region.empty())
        c.asked = or_usage_error(parse_region(r.region));
    return c;
}

web_request check_web_request(const request& r, const CLI::App& app)
{
    if (!r.out.empty())
        usage_error("--web writes a folder, not " + r.out + ": give MAP --web DIR");
    if (r.map.empty())
        usage_error("MAP is required");
    if (r.web_dir.empty())
        usage_error("--web needs the folder to write: give MAP --web DIR");
    for (const char* picture_only : {"--palette", "--region", "--scale", "--depth", "--format", "--fit", "--max-pixels"})
        if (app.count(picture_only) > 0)
            usage_error(std::string(picture_only) + " goes with a picture, not with --web");
    web_request w;
    w.map_path = r.map;
    w.dir = r.web_dir;
    w.threads = r.threads;
    w.quiet = r.quiet;
    if (r.layers_option->count() > 0)
        w.layers = or_usage_error(parse_layers(r.layers));
    return w;
}

// The settings file the run reads.
std::string settings_file(const request& r)
{
    return r.fit > 0 ? util::text_of(util::path_of(fit_folder(r.map)) / config_file_name) : settings_path_for(r.map);
}

settings_t start(const request& r)
{
    const std::string settings_path = settings_file(r);
    auto loaded = load_settings_file(settings_path.c_str());
    if (!loaded)
        print_and_exit(loaded.err());
    settings_t settings = *loaded;
    if (r.depth != 0)
        settings.depth = r.depth;
    if (r.threads >= 0)
        settings.threads = r.threads;
    if (r.tile_memory_mb > 0)
        settings.tile_memory_mb = r.tile_memory_mb;
    return settings;
}

// With --max-pixels, a map whose tiles would cover more of the picture part than it allows
// is refused before anything is drawn: a thumbnailer runs unattended on any file.
util::result<void> check_drawing_work(const map_data& map, tile_set& tiles, const render_options& render,
                                      util::thread_pool& pool, gfx::rect part, const request& r)
{
    const uint64_t drawn = TRY(tile_pixels_drawn(map, tiles, render, pool, part));
    const uint64_t limit = static_cast<uint64_t>(r.max_pixels) * 1000000;
    if (drawn <= limit)
        return {};
    return util::error{"Too much to draw: " + r.map,
                       util::format_text("its tiles would cover %llu million pixels, and --max-pixels allows %i million",
                                   static_cast<unsigned long long>((drawn + 999999) / 1000000), r.max_pixels)};
}

// What a picture was drawn with, kept for the map's thumbnails once it is written.
struct drawing {
    std::unique_ptr<util::thread_pool> pool;
    std::unique_ptr<tile_set> tiles;
    map_data map;
};

// Writes the sheet or the map to out, opened here once the picture can be made; the error
// that stopped it, for the program to tell (out->worded, when out was opened).
util::result<void> write_picture(const request& r, const checked& c, const settings_t& settings,
                                 std::unique_ptr<util::output_file>& out, drawing& d)
{
    // With no screen to match, the depth of the settings, else 32 bits, which every format
    // keeps whole.
    const gfx::pixel_format pixels = export_pixels(settings);

    // Every thread the export is made with, started once for the whole run.
    d.pool = TRY(util::thread_pool::start(settings.threads));
    auto& thread_pool = *d.pool;

    export_options options;
    options.format = c.format;
    options.pixels = pixels;
    options.reduction = c.reduction;

    tile_set_options tile_options = tile_options_beside(settings, pixels, r.map);
    if (r.tile_memory_mb > 0)
        tile_options.library_budget = tile_options.memory_budget;
    if (r.fit > 0)
        tile_options.folders = {fit_folder(r.map)};
    d.tiles = std::make_unique<tile_set>(tile_options);
    tile_set& tiles = *d.tiles;
    gfx::image sheet;
    map_data& map = d.map;
    gfx::rect whole;
    if (r.sheet) {
        // No screen: the sheet is as wide as the window the viewer would open.
        auto made = render_tile_sheet(tiles, settings.tiles003, sheet_columns_for(settings.map_view_w), settings.width);
        if (!made)
            return explain_sheet_failure(made.err(), tiles, settings.tiles003);
        sheet = std::move(*made);
        whole = gfx::rect{0, 0, sheet.width(), sheet.height()};
    } else {
        map = TRY(load_map(r.map));
        whole = whole_picture(map);
    }
    const gfx::rect part = c.asked ? clip(*c.asked, whole) : whole;
    if (part.w == 0)
        return util::error{
            util::format_text("The region %s lies outside the picture (%i x %i)", r.region.c_str(), whole.w, whole.h), ""};

    if (r.max_pixels > 0 && !r.sheet) {
        render_options counted;
        counted.layers = c.layers;
        TRY(check_drawing_work(map, tiles, counted, thread_pool, r.fit > 0 ? whole : part, r));
    }
    // Opened only now: a map or a setting that fails leaves any older picture untouched;
    // never the map, its settings or its libraries, by whatever name or link.
    out = TRY(util::output_file::open(r.out, util::saved_wording, inputs_of_map(r.map, settings_file(r), tile_options.folders)));
    progress_line progress(!r.quiet && util::platform::is_terminal(stderr));
    options.progress = [&](double done) { return progress.update(done, part.h); };
    util::result<void> written;
    render_options render;
    render.layers = c.layers;
    if (r.fit > 0) {
        auto fitted = fit_map(map, tiles, render, r.fit, options, thread_pool);
        written = fitted ? write_rgb_picture(out->stream(), *fitted, c.format) : util::result<void>(fitted.err());
    } else if (sheet) {
        written = export_image(sheet.view().sub(part), options, thread_pool, out->stream());
    } else {
        written = export_map(map, tiles, render, part, options, thread_pool, out->stream());
    }
    progress.clear();
    return written;
}

// The map's thumbnails after a picture of it, unless turned off; a failure leaves the
// picture written and is only told.
void refresh_cache(const request& r, const settings_t& settings, drawing& d)
{
    const std::string cache = thumbnail_cache_of_environment();
    if (r.no_thumbnails || !settings.thumbnails || cache.empty())
        return;
    auto done = refresh_thumbnails(cache, r.map, &d.map, *d.tiles, *d.pool);
    if (!done && !r.quiet)
        std::fprintf(stderr, "No thumbnail in %s: %s\n", cache.c_str(), done.err().text().c_str());
}

// --thumbnails DIR...: the cache filled for every map under the folders.
int fill_cache(const request& r, const CLI::App& app)
{
    for (const char* alone : {"MAP", "OUT", "--web", "--palette", "--region", "--scale", "--fit", "--format", "--layers",
                              "--depth", "--no-thumbnails"})
        if (app.count(alone) > 0)
            usage_error(std::string("--thumbnails takes folders only: ") + alone + " goes with a picture");
    const std::string cache = thumbnail_cache_of_environment();
    if (cache.empty())
        print_and_exit("No thumbnail cache: XDG_CACHE_HOME or HOME must name an absolute folder (Windows keeps none)");
    auto pool = util::thread_pool::start(r.threads >= 0 ? r.threads : 0);
    if (!pool)
        print_and_exit(pool.err());
    const auto start = std::chrono::steady_clock::now();
    auto fill = fill_thumbnails(cache, r.thumbnail_folders, **pool, !r.quiet && util::platform::is_terminal(stderr));
    if (!fill)
        print_and_exit(fill.err());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.quiet)
        std::printf("Thumbnails of %d maps in %s: %d made, %d current, %d failed (%.1f s)\n", fill->maps, cache.c_str(),
                    fill->written, fill->current, fill->failed, seconds);
    return fill->failed > 0 ? failure_status : 0;
}

} // namespace

int main(int argc, char** argv)
{
    util::platform::start_program(argc, argv);
    // From the start, so that Ctrl+C ends a render at once with status 130 and the
    // temporary of any output it has begun removed.
    util::install_output_signal_handlers();

    CLI::App app{"", "tarnmap-render"};
    // A path such as /tmp/x.png is a path, never a Windows-style option.
    app.allow_windows_style_options(false);
    request r;
    describe(app, r);
    if (auto end = greet_when_double_clicked(app, argc, "tarnmap-render.exe demo.tkz world.png"))
        return *end;
    if (auto end = parse_command_line(app, argc, argv))
        return *end;
    if (app.count("--web") > 0) {
        web_request web = check_web_request(r, app);
        web.inputs = inputs_of_map(r.map, settings_file(r), library_folders_for(r.map));
        web.bound_libraries = r.tile_memory_mb > 0;
        util::result<int> exported = run_web_export(web, start(r));
        if (!exported)
            print_and_exit(exported.err());
        return *exported;
    }
    if (app.count("--thumbnails") > 0)
        return fill_cache(r, app);
    const checked c = check_picture_request(r);
    const settings_t settings = start(r);

    std::unique_ptr<util::output_file> out;
    drawing d;
    util::result<void> written = write_picture(r, c, settings, out, d);
    if (!written) {
        const util::error shown = out ? out->worded(written.err()) : written.err();
        out.reset(); // the temporary goes before the process does
        print_and_exit(shown);
    }
    auto committed = out->commit();
    if (!committed) {
        out.reset();
        print_and_exit(committed.err());
    }
    // A thumbnailer's --fit leaves the cache to the file manager that asked for the picture.
    if (!r.sheet && r.fit == 0)
        refresh_cache(r, settings, d);
    return 0;
}
