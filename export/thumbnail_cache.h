// Thumbnails of maps in the freedesktop shared thumbnail cache, which file managers read
// without running a thumbnailer: CACHE/normal/MD5.png (128 pixels) and CACHE/large/MD5.png
// (256), MD5 that of the map's file:// URI, each PNG carrying that URI and the map's
// modification time, so that a reader sees when the map has changed since.
#pragma once

#include <cstdint>
#include <string>

#include "export/export_picture.h"
#include "util/result.h"

struct map_data;
class tile_set;

// The two sizes written: the cache's "normal" and "large" folders.
inline constexpr int thumbnail_normal_size = 128;
inline constexpr int thumbnail_large_size = 256;

// What names a map's thumbnails and tells whether they are current.
struct thumbnail_stamp {
    std::string path;       // absolute, with no "." or ".." parts; links kept as file managers show them
    std::string uri;        // its file:// URI
    std::int64_t mtime = 0; // the modification time, in whole seconds since 1970
    std::uint64_t size = 0; // bytes
};

// "file://" and the absolute path, every byte but letters, digits, "-._~!$&'()*+,=:@/"
// written as %XX (upper-case hex), as GLib writes the URIs file managers hash.
std::string file_uri(const std::string& absolute_path);

// The stamp of the map file at path, or why it cannot be had.
util::result<thumbnail_stamp> stamp_of(const std::string& path);

// CACHE/normal/MD5.png for size 128, CACHE/large/MD5.png for 256.
std::string thumbnail_path(const std::string& cache, const thumbnail_stamp& stamp, int size);

// True when the map lies in the cache folder itself, whose files get no thumbnails.
bool inside_cache(const std::string& cache, const thumbnail_stamp& stamp);

// True when both thumbnails are there and each names the stamp's URI and modification time.
bool thumbnails_current(const std::string& cache, const thumbnail_stamp& stamp);

// Draws the whole map as --fit does (layers from render, depth from options, on pool) into
// 256 x 256, reduces that to 128 x 128, and writes both, each to a temporary
// beside it renamed into place, readable by the owner alone. The folders are made (owner
// only) when missing. The map type and software go into the PNG's text as well.
util::result<void> write_thumbnails(const std::string& cache, const thumbnail_stamp& stamp, const map_data& map,
                                    tile_set& tiles, const render_options& render, const export_options& options,
                                    util::thread_pool& pool, const std::string& software);
