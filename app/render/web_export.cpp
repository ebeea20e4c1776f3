#include "app/render/web_export.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/common/command_line.h"
#include "app/common/map_places.h"
#include "app/common/settings.h"
#include "export/web_folder.h"
#include "gfx/colour.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "render/render_map.h"
#include "util/parallel.h"
#include "util/path_text.h"
#include "util/platform.h"
#include "util/result.h"
#include "util/safe_output.h"
#include "web/web_files.h"

namespace fs = std::filesystem;

namespace {


// The exit status asked for by a stop request (128 + the signal; 130 for Ctrl+C), 0 while
// none has come. The workers stop at their next band and the temporary folder goes, as in
// the picture export.
// Lock-free, so the handler may write it and the workers read it.
std::atomic<int> stopped_with{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop(int status)
{
    stopped_with = status;
}

// The page's files as tarnmap-render holds them.
std::vector<page_file> page_files()
{
    std::vector<page_file> files;
    for (const web_file& f : web_files())
        files.push_back(page_file{f.path, f.data, f.size});
    return files;
}

util::result<pyramid_stats> make_folder_contents(const web_request& request, const settings_t& settings,
                                                 int depth, const fs::path& dir, progress_line& progress,
                                                 util::thread_pool& pool)
{
    const map_data map = TRY(load_map(request.map_path));
    const gfx::rect whole = whole_picture(map);
    // Drawn at true colour even where the viewer runs at 8 bits, so black must be keyed
    // as it is at every other depth.
    settings_t drawn = settings;
    drawn.depth = depth;
    gfx::pixel_format pixels;
    pixels.depth = depth;
    tile_set_options tile_options = tile_options_beside(drawn, pixels, request.map_path);
    if (request.bound_libraries)
        tile_options.library_budget = tile_options.memory_budget;
    tile_set tiles(tile_options);
    web_folder_options options;
    options.files = page_files();
    options.layers = request.layers;
    options.progress = [&](double fraction) {
        progress.update(fraction, whole.h);
        return stopped_with == 0;
    };
    const std::string name = util::text_of(util::path_of(request.map_path).filename());
    return write_web_folder(dir, name, map, tiles, options, pool);
}

} // namespace

#ifdef _WIN32
constexpr bool is_windows = true;
#else
constexpr bool is_windows = false;
#endif

util::result<int> run_web_export(const web_request& request, const settings_t& settings)
{
    // The tiles are true colour whatever the viewer's depth: 8 bits would only lose colours.
    const int depth = settings.depth == 15 || settings.depth == 16 || settings.depth == 24 ? settings.depth : 32;
    // Every thread the page is made with, started once for the whole run.
    auto pool = TRY(util::thread_pool::start(request.threads >= 0 ? request.threads : settings.threads));

    std::string trimmed = request.dir;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || (is_windows && trimmed.back() == '\\')))
        trimmed.pop_back();
    // An extended-length path is used and named as given.
    const fs::path dir = util::is_extended_length(trimmed) ? util::path_of(trimmed)
                                                           : fs::absolute(util::path_of(trimmed)).lexically_normal();
    TRY(check_replaceable(dir, page_files()));

    // From before the temporary folder exists: Ctrl+C, a hang-up or a closed pipe stops
    // the work at the next band and the folder goes with it. A run killed outright leaves
    // its folder, which the next run into the same place removes. Set after the outputs'
    // own handlers, which the page's files would otherwise put back when they open.
    util::install_output_signal_handlers();
    util::platform::on_stop_request(on_stop);
    auto made = util::output_folder::make(util::text_of(dir), false, request.inputs);
    if (!made)
        return util::error{"Can't write the page to " + util::text_of(dir), made.err().what};
    // Removed again by any return before its commit.
    std::unique_ptr<util::output_folder> folder = std::move(*made);
    const fs::path building = util::path_of(folder->path());

    progress_line progress(!request.quiet && util::platform::is_terminal(stderr));
    auto stats = make_folder_contents(request, settings, depth, building, progress, *pool);
    progress.clear();
    if (const int status = stopped_with.load(); status != 0) {
        folder.reset();
        return status;
    }
    util::result<void> placed;
    if (stats)
        placed = folder->commit();  // once every tile is on the disk
    folder.reset();
    if (!stats || !placed) {
        const util::error& e = !stats ? stats.err() : placed.err();
        return util::error{"Can't write the page to " + util::text_of(dir) + ": " + e.text(), ""};
    }
    return 0;
}
