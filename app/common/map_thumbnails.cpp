#include "app/common/map_thumbnails.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "app/common/command_line.h"
#include "app/common/report.h"
#include "export/thumbnail_cache.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "util/path_text.h"
#include "util/platform.h"

namespace fs = std::filesystem;

namespace {

bool map_name(const fs::path& p)
{
    std::string ext = util::text_of(p.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".tkz";
}

// The maps under folder, or why the folder cannot be read; the cache's own files left out.
util::result<void> collect_maps(const std::string& folder, const std::string& cache, std::vector<std::string>& maps)
{
    std::error_code ec;
    if (!fs::is_directory(util::path_of(folder), ec))
        return util::error{"Can't read the folder " + folder, ec ? ec.message() : "it is not a folder"};
    fs::recursive_directory_iterator it(util::path_of(folder), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!map_name(it->path()) || !it->is_regular_file(type_ec))
            continue;
        auto stamp = stamp_of(util::text_of(it->path()));
        if (stamp && !inside_cache(cache, *stamp))
            maps.push_back(util::text_of(it->path()));
    }
    if (ec)
        return util::error{"Can't read the folder " + folder, ec.message()};
    return {};
}

std::string folder_of(const std::string& map_path)
{
    const fs::path beside = util::path_of(map_path).parent_path();
    return beside.empty() ? std::string(".") : util::text_of(beside);
}

// The tile set the map's own settings draw with, the last one kept while maps share it.
class tiles_by_folder {
public:
    util::result<tile_set*> for_map(const std::string& map_path)
    {
        const std::string folder = folder_of(map_path);
        auto settings = TRY(load_settings_file(util::text_of(util::path_of(folder) / config_file_name).c_str()));
        tile_set_options options = tile_options_for(settings, export_pixels(settings));
        options.folders = {folder};
        if (!tiles_ || tiles_->options().folders != options.folders || settings.depth != depth_ ||
            tiles_->options().memory_budget != options.memory_budget || settings.tiles003 != tiles003_) {
            tiles_ = std::make_unique<tile_set>(options);
            depth_ = settings.depth;
            tiles003_ = settings.tiles003;
        }
        return tiles_.get();
    }

private:
    std::unique_ptr<tile_set> tiles_;
    int depth_ = 0, tiles003_ = 0;
};

// The counts of a fill, kept from every worker, and the progress line of standard error,
// drawn by the thread that waits; a map that fails is told at once, above the line.
class fill_progress {
public:
    fill_progress(int maps, bool shown) : shown_(shown), start_(std::chrono::steady_clock::now())
    {
        fill_.maps = maps;
    }

    void succeeded(bool written)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++(written ? fill_.written : fill_.current);
    }

    void failed(const std::string& map, const util::error& e)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++fill_.failed;
        if (printed_)
            std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s: %s\n", map.c_str(), e.text().c_str());
        printed_ = false;
    }

    void show()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!shown_)
            return;
        const int done = fill_.written + fill_.current + fill_.failed;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "\r%3d%%  maps %d/%d  %d made, %d current, %d failed  %.1f s\033[K",
                     fill_.maps > 0 ? static_cast<int>(100.0 * done / fill_.maps) : 100, done, fill_.maps,
                     fill_.written, fill_.current, fill_.failed, seconds);
        std::fflush(stderr);
        printed_ = true;
    }

    thumbnail_fill finish()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (printed_)
            std::fputs("\r\033[K", stderr);
        return fill_;
    }

private:
    std::mutex mutex_;
    thumbnail_fill fill_;
    bool shown_, printed_ = false;
    std::chrono::steady_clock::time_point start_;
};

} // namespace

std::string thumbnail_cache_of_environment()
{
    const std::string caches = util::platform::desktop_cache_folder();
    return caches.empty() ? caches : util::text_of(util::path_of(caches) / "thumbnails");
}

gfx::pixel_format export_pixels(const settings_t& s)
{
    gfx::pixel_format pixels;
    pixels.depth = s.depth != 0 ? s.depth : 32;
    pixels.colours = depth_palette(s);
    return pixels;
}

util::result<thumbnail_outcome> refresh_thumbnails(const std::string& cache, const std::string& map_path,
                                                   const map_data* loaded, tile_set& tiles, util::thread_pool& pool,
                                                   const std::function<bool(double)>& progress)
{
    auto stamp = TRY(stamp_of(map_path));
    if (inside_cache(cache, stamp))
        return thumbnail_outcome::in_cache;
    if (thumbnails_current(cache, stamp))
        return thumbnail_outcome::current;
    map_data read;
    if (!loaded) {
        read = TRY(load_map(map_path));
        loaded = &read;
    }
    render_options render;
    render.progress = progress;
    export_options options;
    options.pixels = tiles.options().format;
    options.progress = progress;
    TRY(write_thumbnails(cache, stamp, *loaded, tiles, render, options, pool,
                         std::string("tarnmap ") + program_version));
    return thumbnail_outcome::written;
}

background_thumbnails::background_thumbnails(std::string cache, std::string map_path, settings_t settings,
                                             std::vector<std::string> folders)
{
    auto work = [this, cache = std::move(cache), map_path = std::move(map_path), settings = std::move(settings),
                 folders = std::move(folders)] {
        // Two workers: the viewer's own pool draws the frames meanwhile.
        auto pool = util::thread_pool::start(2);
        if (!pool || stop_.load())
            return;
        tile_set_options options = tile_options_for(settings, export_pixels(settings));
        options.folders = folders;
        tile_set tiles(options);
        static_cast<void>(refresh_thumbnails(cache, map_path, nullptr, tiles, **pool,
                                             [this](double) { return !stop_.load(); }));
    };
    try {
        thread_ = std::thread(std::move(work));
    } catch (const std::system_error&) {
        // No thread: no thumbnail this time.
    }
}

background_thumbnails::~background_thumbnails()
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
}

util::result<thumbnail_fill> fill_thumbnails(const std::string& cache, const std::vector<std::string>& folders,
                                             util::thread_pool& pool, bool progress_shown)
{
    std::vector<std::string> maps;
    for (const std::string& folder : folders)
        TRY(collect_maps(folder, cache, maps));
    std::sort(maps.begin(), maps.end());
    maps.erase(std::unique(maps.begin(), maps.end()), maps.end());
    const int count = static_cast<int>(maps.size());
    fill_progress progress(count, progress_shown);
    tiles_by_folder tiles;
    // The maps of one folder share its settings and tiles: drawn side by side on the pool,
    // each map's own drawing on the pool as well. The folders, and so the settings files
    // read, follow one another.
    for (int first = 0; first < count;) {
        int end = first + 1;
        while (end < count && folder_of(maps[end]) == folder_of(maps[first]))
            ++end;
        auto set = tiles.for_map(maps[first]);
        if (!set) {
            for (int i = first; i < end; ++i)
                progress.failed(maps[i], set.err());
        } else {
            pool.run(
                end - first,
                [&, first](int k) {
                    const std::string& map = maps[static_cast<std::size_t>(first + k)];
                    auto done = refresh_thumbnails(cache, map, nullptr, **set, pool);
                    if (!done)
                        progress.failed(map, done.err());
                    else
                        progress.succeeded(*done == thumbnail_outcome::written);
                },
                [&] { return progress.show(), true; }, 100);
        }
        first = end;
    }
    return progress.finish();
}
