// The folder tarnmap-render --web writes: the page's own files, the map's data and the
// pyramid of its tiles, and which folders such a page may replace.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "export/pyramid.h"
#include "util/result.h"

struct map_data;
class tile_set;
namespace util {
class thread_pool;
}

// A file of the page that does not depend on the map, as the program holds it.
struct page_file {
    const char* path; // inside the page's folder, '/'-separated
    const unsigned char* data;
    size_t size;
};

struct web_folder_options {
    std::vector<page_file> files; // index.html's "@TITLE@" becomes the map's name
    unsigned layers = 0x7F;       // a bit per drawn layer
    // Told the fraction done after each band; false stops the work at the next band.
    std::function<bool(double fraction)> progress;
};

// Whether dir may take a page: it names nothing yet, an empty folder, or a page written
// before (it holds the marker file and nothing but the page's own names).
util::result<void> check_replaceable(const std::filesystem::path& dir, const std::vector<page_file>& files);

// Writes the page of map, called name, into dir, an empty folder: the files, cells.bin,
// map.js, the marker and the tiles, drawn from tiles on pool.
util::result<pyramid_stats> write_web_folder(const std::filesystem::path& dir, const std::string& name,
                                             const map_data& map, tile_set& tiles, const web_folder_options& o,
                                             util::thread_pool& pool);
