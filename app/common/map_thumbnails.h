// The desktop's thumbnails of the maps the programs open and draw: written into the shared
// cache (export/thumbnail_cache.h) so that file managers show them without running the
// thumbnailer, and tarnmap-render --thumbnails filling it for whole folders.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/settings.h"
#include "gfx/colour.h"
#include "util/parallel.h"
#include "util/result.h"

struct map_data;
class tile_set;

enum class thumbnail_outcome { written, current, in_cache };

// The desktop's thumbnail cache ($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails);
// empty when the environment names none, and on Windows.
std::string thumbnail_cache_of_environment();

// The layout pictures are drawn in without a screen: the depth setting's, else 32 bits.
gfx::pixel_format export_pixels(const settings_t& s);

// Writes the thumbnails of the map at map_path unless they are current or the map lies in
// the cache. loaded is the map as already read, or null to read it here; tiles are in
// export_pixels' layout. progress is called now and then with the share done; false stops.
util::result<thumbnail_outcome> refresh_thumbnails(const std::string& cache, const std::string& map_path,
                                                   const map_data* loaded, tile_set& tiles, util::thread_pool& pool,
                                                   const std::function<bool(double)>& progress = {});

// The thumbnails of one map, made on a thread and a pool of their own while the viewer
// shows it: the map read again from its file, the tiles from the folders given, drawn as
// settings say. A failure only leaves the cache as it was. Destroying it stops the work.
class background_thumbnails {
public:
    background_thumbnails(std::string cache, std::string map_path, settings_t settings,
                          std::vector<std::string> folders);
    ~background_thumbnails();
    background_thumbnails(const background_thumbnails&) = delete;
    background_thumbnails& operator=(const background_thumbnails&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What filling the cache for folders did.
struct thumbnail_fill {
    int maps = 0, written = 0, current = 0, failed = 0;
};

// Every map (*.tkz, the extension in any case) under the folders, each with tarnmap.ini and
// gfx/ beside it as --fit reads them, with a progress line on standard error when shown.
// A map that fails is told on standard error and counted; a folder that cannot be read is
// the error.
util::result<thumbnail_fill> fill_thumbnails(const std::string& cache, const std::vector<std::string>& folders,
                                             util::thread_pool& pool, bool progress_shown);
