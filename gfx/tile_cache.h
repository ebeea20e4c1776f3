// The tile cache: graphics libraries opened once, tiles loaded, keyed and kept for the life of the process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "gfx/library_path.h"

struct BITMAP;
struct pe_module;

struct gfx_library {
    std::shared_ptr<pe_module> module;   // the library read and indexed once; never released
    std::map<int32_t, BITMAP*> tile_bitmaps;
};

// Library number -> the opened library and its tiles.
extern std::map<int32_t, gfx_library> tile_cache;

// Side of the blank tile 0 of every library.
inline constexpr int blank_tile_w = 64;
inline constexpr int blank_tile_h = 32;

// The resource id of a tile: id + 100, cut to 16 bits.
uint16_t tile_resource_id(int32_t id);

// Opens library n and registers it; ends the process with "Failed to load library: %s" if it cannot.
gfx_library& load_library(int32_t n);

// The cached tile, loaded at its first request; never null (every failure ends the process).
BITMAP* get_tile(int32_t file, int32_t id);

// For tests and benchmarks only: destroys every cached tile and forgets every library,
// so that the next request loads afresh. The viewer never calls it.
void reset_tile_cache();
