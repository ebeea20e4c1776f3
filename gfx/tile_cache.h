// The tile cache: graphics libraries opened once, tiles loaded, keyed and kept for the life of the process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct BITMAP;
struct pe_module;

struct gfx_library {
    std::shared_ptr<pe_module> module;   // the library read and indexed once; never released
    std::map<int32_t, BITMAP*> tile_bitmaps;
};

// Library number -> the opened library and its tiles.
extern std::map<int32_t, gfx_library> tile_cache;

// The path of library n as opened: "./gfx/gfx" + "%03i" cut to three characters + ".tkx".
std::string library_path(int32_t n);

// Opens library n and registers it; ends the process with "Failed to load library: %s" if it cannot.
gfx_library& load_library(int32_t n);

// The cached tile, loaded at its first request; never null (every failure ends the process).
BITMAP* get_tile(int32_t file, int32_t id);
