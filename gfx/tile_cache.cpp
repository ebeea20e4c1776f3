/*
 * Serves tiles out of a process-wide map, opening a library and decoding a picture only when a
 * request misses. A miss in get_tile goes through load_library, the resource lookup, decoding and
 * keying, then a copy that the map owns until reset_tile_cache. The map is shared without a lock,
 * so calls must come from one thread at a time.
 */
#include "gfx/tile_cache.h"

#include <allegro.h>

#include "app/settings.h"
#include "gfx/dib.h"
#include "gfx/key_tile.h"
#include "gfx/pe.h"
#include "util/fatal.h"

std::map<int32_t, gfx_library> tile_cache;

// Ids 65536 apart meet in one resource: -99 and 65437 both give 1.
uint16_t tile_resource_id(int32_t id)
{
    // Unsigned, so that ids near the top of the range wrap instead of overflowing.
    return static_cast<uint16_t>(static_cast<uint32_t>(id) + 100u);
}

gfx_library& load_library(int32_t n)
{
    std::string path = library_path(n);
    std::string found = find_path_ignoring_case(path);
    std::shared_ptr<pe_module> module = found.empty() ? nullptr : pe_load(found);
    if (!module)
        fatal_error("Failed to load library: %s", path.c_str());
    // Reached only with a module in hand, so get_tile can dereference the module of a library
    // registered here unchecked. The reference stays good as other libraries are added, since map
    // nodes do not move.
    gfx_library& library = tile_cache[n];
    library.module = std::move(module);
    return library;
}

BITMAP* get_tile(int32_t file, int32_t id)
{
    auto found = tile_cache.find(file);
    if (found != tile_cache.end()) {
        auto tile = found->second.tile_bitmaps.find(id);
        if (tile != found->second.tile_bitmaps.end())
            return tile->second;
    }
    // The library comes first, so a missing file fails even for the blank tile.
    gfx_library& library = found != tile_cache.end() ? found->second : load_library(file);

    BITMAP* tile = nullptr;
    if (id == 0) {
        tile = bitmap_factory(blank_tile_w, blank_tile_h);
        if (!tile)
            fatal_error("Could not allocate memory for tile %i/%i", file, id);
        clear_bitmap(tile);
    } else {
        const std::span<const uint8_t>* data = pe_find_bitmap(*library.module, tile_resource_id(id));
        if (!data)
            fatal_error("Failed to load tile: %i/%i", file, id);
        BITMAP* converted = decode_dib(data->data(), data->size());
        if (!converted)
            fatal_error("Failed to convert HBITMAP to BITMAP for tile %i/%i", file, id);
        key_tile(converted, file, id);
        tile = bitmap_factory(converted->w, converted->h);
        if (!tile) {
            // The process ends; freeing first only keeps leak checkers quiet in tests.
            destroy_bitmap(converted);
            fatal_error("Could not allocate memory for tile %i/%i", file, id);
        }
        blit(converted, tile, 0, 0, 0, 0, converted->w, converted->h);
        destroy_bitmap(converted);
    }
    library.tile_bitmaps.emplace(id, tile);
    return tile;
}

void reset_tile_cache()
{
    // The map holds raw pointers, so clear alone would leak the bitmaps. Pointers handed out by
    // get_tile dangle afterwards.
    for (auto& [number, library] : tile_cache)
        for (auto& [id, tile] : library.tile_bitmaps)
            destroy_bitmap(tile);
    tile_cache.clear();
}
