#include "export/web_folder.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/web_page.h"
#include "gfx/colour.h"
#include "gfx/image.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "render/render_map.h"
#include "util/parallel.h"
#include "util/path_text.h"
#include "util/platform.h"
#include "util/safe_output.h"

namespace fs = std::filesystem;

namespace {

// The file that marks a folder as a page --web wrote: only such a folder, holding nothing
// but the page's own files, is replaced by a later run.
const char* const page_marker = ".tarnmap-web";

// "Can't write PATH", the reason on the next line: how the page names a file it could not write.
util::error page_file_wording(const std::string& path, const std::string& reason)
{
    return util::error{"Can't write " + path, reason};
}

util::result<void> write_bytes(fs::path path, const void* data, size_t size)
{
    // The page's own names ("leaflet/images/layers.png") with the system's separator: an
    // extended-length Windows path takes a "/" as part of a name.
    path.make_preferred();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return util::save_file(util::text_of(path), std::string_view(static_cast<const char*>(data), size),
                           page_file_wording);
}

util::result<void> write_text(const fs::path& path, const std::string& text)
{
    return write_bytes(path, text.data(), text.size());
}

// The names a page holds at its top: those of the embedded files, the map's data, the
// tiles and the marker.
std::set<std::string> page_names(const std::vector<page_file>& files)
{
    std::set<std::string> names{"cells.bin", "map.js", "tiles", page_marker};
    for (const page_file& f : files) {
        const std::string path = f.path;
        names.insert(path.substr(0, path.find('/')));
    }
    return names;
}

} // namespace

util::result<void> check_replaceable(const fs::path& dir, const std::vector<page_file>& files)
{
    const std::string what = "Can't write the page to " + util::text_of(dir);
    std::error_code ec;
    const auto status = fs::symlink_status(dir, ec);
    if (!fs::exists(status))
        return {};
    if (fs::is_symlink(status))
        return util::error{what, "it is a symbolic link; name the folder it leads to"};
    if (!fs::is_directory(status))
        return util::error{what, "it exists and is not a folder"};
    if (fs::is_empty(dir, ec))
        return {};
    const std::set<std::string> ours = page_names(files);
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (!ours.count(util::text_of(entry.path().filename())))
            return util::error{what, "the folder holds other files (" + util::text_of(entry.path().filename()) +
                                         "); name a new folder or one made by --web"};
    if (ec)
        return util::error{what, ec.message()};
    if (!fs::is_regular_file(fs::symlink_status(dir / page_marker, ec)))
        return util::error{what, std::string("the folder holds no ") + page_marker +
                                     ", so --web did not write it; name a new folder or one made by --web"};
    return {};
}

namespace {

// Everything but the tiles: the page, Leaflet with its licence and the map's data.
util::result<void> write_page(const fs::path& dir, const std::string& name, const map_data& map, int width,
                              int height, int top, const std::vector<page_file>& files)
{
    for (const page_file& f : files) {
        std::string text(reinterpret_cast<const char*>(f.data), f.size);
        if (std::strcmp(f.path, "index.html") == 0) {
            const size_t at = text.find("@TITLE@");
            if (at != std::string::npos)
                text.replace(at, 7, html_escaped(name));
        }
        if (auto written = write_text(dir / f.path, text); !written)
            return written;
    }
    if (auto written = write_text(dir / page_marker,
                                  "Written by tarnmap-render --web. The next run into this folder replaces it whole.\n");
        !written)
        return written;
    const std::vector<uint8_t> cells = encode_cells(map);
    if (auto written = write_bytes(dir / "cells.bin", cells.data(), cells.size()); !written)
        return written;
    return write_text(dir / "map.js", map_script(name, width, height, top, cells));
}

} // namespace

util::result<pyramid_stats> write_web_folder(const fs::path& dir, const std::string& name, const map_data& map,
                                             tile_set& tiles, const web_folder_options& o, util::thread_pool& pool)
{
    const gfx::rect whole = whole_picture(map);
    const int top = pyramid::top_zoom(whole.w, whole.h);

    TRY(write_page(dir, name, map, whole.w, whole.h, top, o.files));

    const fs::path tiles_dir = dir / "tiles";
    if (auto made = util::platform::make_folder(util::text_of(tiles_dir)); !made)
        return util::error{"Can't create " + util::text_of(tiles_dir), made.err().what};

    render_options render;
    render.layers = o.layers;
    // Drawn straight into the pyramid's rows as R, G, B: the colours a BMP of the same
    // picture holds, with no pass converting them.
    render.layout = drawn_layout::rgb;
    // A few bands of the picture at a time, whatever the map's size. Two drawn at once
    // keep the cores busy while the pyramid halves and hands over the last ones.
    const int at_once = std::clamp(pool.size() / 4, 1, 2);
    pyramid_options options;
    options.bands_at_once = at_once;
    options.progress = o.progress;
    // Resolved to its tiles once for all the bands, not once a band.
    auto prepared = TRY(prepare_map(map, tiles, render, pool));
    auto source = [&](int y, int rows, uint8_t* rgb, int) -> util::result<void> {
        const gfx::image_view band(rgb, whole.w, rows, 24, static_cast<std::ptrdiff_t>(whole.w) * 3);
        return render_prepared(prepared, render, pool, gfx::rect{0, y, whole.w, rows}, band);
    };
    return write_pyramid(util::text_of(tiles_dir), whole.w, whole.h, source, options, pool);
}

