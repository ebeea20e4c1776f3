// tarnmap-render: the viewer's picture of a map, or its tile sheet, written to a BMP or PNG
// file without a window, a band at a time.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/command_line.h"
#include "app/settings.h"
#include "app/web_export.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "render/downscale.h"
#include "render/export_picture.h"
#include "render/render_map.h"
#include "render/tile_sheet.h"
#include "util/platform.h"
#include "util/safe_output.h"
#include "util/text.h"

namespace {

[[noreturn]] void print_and_exit(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

[[noreturn]] void print_and_exit(const util::error& e)
{
    print_and_exit(e.text());
}

bool parse_int(const std::string& s, int& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

util::result<region> parse_region(const std::string& text)
{
    int v[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = i < 3 ? text.find(',', at) : text.size();
        if (comma == std::string::npos || !parse_int(text.substr(at, comma - at), v[i]))
            return util::error{"Bad --region: " + text, "give X,Y,W,H in pixels of the whole picture"};
        at = comma + 1;
    }
    return region{v[0], v[1], v[2], v[3]};
}

// The part of r inside the picture; empty when none is.
region clip(region r, region whole)
{
    const long long left = std::max<long long>(r.x, whole.x);
    const long long top = std::max<long long>(r.y, whole.y);
    const long long right = std::min<long long>(static_cast<long long>(r.x) + r.w, static_cast<long long>(whole.x) + whole.w);
    const long long bottom = std::min<long long>(static_cast<long long>(r.y) + r.h, static_cast<long long>(whole.y) + whole.h);
    if (right <= left || bottom <= top)
        return region{0, 0, 0, 0};
    return region{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                  static_cast<int>(bottom - top)};
}

util::result<int> parse_scale(const std::string& text)
{
    int n = 0;
    const std::string number = text.rfind("1/", 0) == 0 ? text.substr(2) : text;
    if (!parse_int(number, n) || !valid_scale_factor(n))
        return util::error{"Bad --scale: " + text, "give 1/N for N in 1, 2, 4, 8, 16 or 32"};
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    util::platform::start_program(argc, argv);
    if (auto status = run_web_command(argc, argv))
        return *status;
    // From the start, so that Ctrl+C ends a render at once with status 130 and the
    // temporary of any output it has begun removed.
    util::install_output_signal_handlers();

    CLI::App app{"Renders MAP as the viewer shows it (the whole map picture) and writes it to OUT, a band at a\n"
                 "time, without opening a window. The format follows OUT's extension (.bmp or .png);\n"
                 "OUT '-' is standard output. Run it where the viewer runs: tarnmap.ini and\n"
                 "gfx/gfx003.tkx .. gfx/gfx007.tkx are read from the working directory.",
                 "tarnmap-render"};
    // A path such as /tmp/x.png is a path, never a Windows-style option.
    app.allow_windows_style_options(false);
    app.footer("MAP --web DIR [--threads N] [--layers LIST] [--quiet] writes a web page of the map to DIR\n"
               "instead (see tarnmap-render MAP --web DIR --help).");
    std::string map_arg, out_arg, layers_arg, region_arg, scale_arg = "1/1", format_arg;
    bool palette = false, quiet = false;
    int threads = -1, depth_arg = 0;
    app.add_option("MAP", map_arg, "the map file (.tkz)")->required();
    app.add_option("OUT", out_arg, "the picture to write: NAME.bmp, NAME.png or - for standard output")->required();
    app.add_flag("--palette", palette, "write the sheet of numbered ground tiles instead of the map");
    app.add_option("--threads", threads, "threads to draw and compress with (0: every core; default: the setting)")
        ->check(CLI::Range(0, 1024));
    CLI::Option* layers_option = app.add_option("--layers", layers_arg, "layers to draw, such as 0,1,2 or 0-3,6 (default 0-6; the fill always)");
    app.add_option("--region", region_arg, "X,Y,W,H: only this rectangle of the whole picture, in its pixels");
    app.add_option("--scale", scale_arg, "1/N for N in 1, 2, 4, 8, 16, 32: the picture reduced by averaging N x N");
    app.add_flag("--quiet", quiet, "no progress line on standard error");
    app.add_option("--depth", depth_arg, "colour depth to draw at: 15, 16, 24 or 32 (default: the setting)")
        ->check(CLI::IsMember({15, 16, 24, 32}));
    app.add_option("--format", format_arg, "bmp or png, for standard output (default: the extension, else bmp)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help is a success; every mistake in the arguments ends with status 1.
        return app.exit(e) == 0 ? 0 : 1;
    }

    picture_format format = picture_format::bmp;
    if (!format_arg.empty()) {
        auto f = format_by_name(format_arg);
        if (!f)
            print_and_exit(f.err());
        format = *f;
    } else if (out_arg != "-") {
        auto f = format_for_extension(out_arg);
        if (!f)
            print_and_exit(f.err());
        format = *f;
    }
    unsigned layers = geo::all_layers;
    if (layers_option->count() > 0) {
        auto l = parse_layers(layers_arg);
        if (!l)
            print_and_exit(l.err());
        layers = *l;
    }
    auto scale = parse_scale(scale_arg);
    if (!scale)
        print_and_exit(scale.err());

    auto loaded = load_settings_file();
    if (!loaded)
        print_and_exit(loaded.err());
    settings_t settings = *loaded;
    if (depth_arg != 0)
        settings.depth = depth_arg;
    if (threads >= 0)
        settings.threads = threads;

    // Without a screen, the layout the exporter has always drawn in.
    gfx::pixel_format pixels;
    pixels.depth = settings.depth != 0 ? settings.depth : 32;
    pixels.colours = depth_palette(settings);

    export_options options;
    options.format = format;
    options.pixels = pixels;
    options.scale = *scale;
    options.threads = settings.threads;

    tile_set tiles(tile_options_for(settings, pixels));
    gfx::image sheet;
    map_data map;
    region r;
    if (palette) {
        // No screen: the sheet is as wide as the window the viewer would open.
        auto made = render_tile_sheet(tiles, settings.tiles003, sheet_columns_for(settings.map_view_w), settings.width);
        if (!made)
            print_and_exit(made.err());
        sheet = std::move(*made);
        r = region{0, 0, sheet.width(), sheet.height()};
    } else {
        auto read = load_map(map_arg);
        if (!read)
            print_and_exit(read.err());
        map = std::move(*read);
        r = whole_picture(map);
    }
    if (!region_arg.empty()) {
        auto asked = parse_region(region_arg);
        if (!asked)
            print_and_exit(asked.err());
        const region whole = r;
        r = clip(*asked, whole);
        if (r.w == 0)
            print_and_exit(format_text("The region %s lies outside the picture (%i x %i)", region_arg.c_str(),
                                       whole.w, whole.h));
    }

    // Opened only now: a map or a setting that fails leaves any older picture untouched.
    auto out = util::output_file::open(out_arg);
    if (!out)
        print_and_exit(out.err());

    progress_line progress(!quiet && util::platform::is_terminal(stderr));
    options.progress = [&](double done) { return progress.update(done, r.h); };
    util::result<void> written;
    if (sheet) {
        written = export_image(sheet.view().sub(gfx::rect{r.x, r.y, r.w, r.h}), options, (*out)->stream());
    } else {
        render_options render;
        render.layers = layers;
        render.threads = settings.threads;
        written = export_map(map, tiles, render, r, options, (*out)->stream());
    }
    progress.clear();
    if (!written) {
        const util::error& e = written.err();
        // Failed writes are told as the output's failure; a tile that cannot be had as itself.
        const util::error shown =
            e.what == "Can't write the picture" || e.what == "Can't write PNG" ? (*out)->failure(e.why) : e;
        out->reset(); // the temporary goes before the process does
        print_and_exit(shown);
    }
    auto committed = (*out)->commit();
    if (!committed) {
        out->reset();
        print_and_exit(committed.err());
    }
    return 0;
}
