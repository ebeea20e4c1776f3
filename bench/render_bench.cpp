// Drawing speed of the map picture on the largest map and of the full tile sheet.
#include <benchmark/benchmark.h>

#include <allegro.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/settings.h"
#include "app/state.h"
#include "gfx/tile_cache.h"
#include "map/map_file.h"
#include "render/map_image.h"
#include "render/tile_palette.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

constexpr int sheet_tiles = 724;
constexpr int largest_max = 254;  // 255 x 255 cells

// Tile sizes by library: ground tiles of 3, 4 and 5 a cell each; 6 and 7 taller.
constexpr struct {
    int library, tiles, w, h;
} libraries[] = {{3, sheet_tiles, 64, 32}, {4, 8, 64, 32}, {5, 8, 64, 32}, {6, 8, 64, 64}, {7, 8, 64, 95}};

// A diamond on black, like the ground tiles, so that draw_sprite skips and draws in turn.
BITMAP* diamond(int w, int h, int id)
{
    BITMAP* b = create_bitmap_ex(24, w, h);
    clear_to_color(b, 0);
    const int colour = makecol24(40 + id % 200, 90 + id % 150, 160);
    for (int y = 0; y < h; ++y) {
        const int half = y < h / 2 ? y * w / h : (h - 1 - y) * w / h;
        hline(b, w / 2 - half - 1, y, w / 2 + half, colour);
    }
    return b;
}

// Links the libraries into ./gfx of a scratch folder, which becomes the working directory.
void make_libraries()
{
    static temp_dir* dir = nullptr;
    if (dir)
        return;
    start_allegro_headless(32);
    dir = new temp_dir;
    std::filesystem::create_directory(dir->file("gfx"));
    for (const auto& lib : libraries) {
        std::vector<tkx_resource> resources;
        for (int id = 1; id < lib.tiles; ++id)
            resources.push_back({100 + id, diamond(lib.w, lib.h, id)});
        char name[32];
        std::snprintf(name, sizeof name, "gfx/gfx%03d.tkx", lib.library);
        link_tkx(dir->file(name), resources);
        for (auto& r : resources)
            destroy_bitmap(r.picture);
    }
    if (chdir(dir->path().c_str()) != 0)
        std::perror("chdir");
}

void use_depth(int depth)
{
    make_libraries();
    start_allegro_headless(depth);
    reset_tile_cache();
}

// Every layer of every cell holds a tile, layer 7 included (which is not drawn).
map_data* largest_map()
{
    static map_data* map = nullptr;
    if (map)
        return map;
    map = new map_data;
    map->max_x = map->max_y = largest_max;
    map->fill_tile = 1;
    for (int layer = 0; layer < map_layer_count; ++layer) {
        for (int y = 0; y <= largest_max; ++y) {
            gfx_row row{static_cast<uint8_t>(y), {}};
            for (int x = 0; x <= largest_max; ++x)
                row.tiles.push_back(gfx_tile{static_cast<uint8_t>(x), static_cast<uint16_t>(1 + (x + y + layer) % 7)});
            map->gfx_layers[static_cast<size_t>(layer)].push_back(std::move(row));
        }
    }
    return map;
}

// Pixels that draw_sprite goes over: the fill and the seven drawn layers of every cell
// (the picture's margins keep every tile whole).
int64_t pixels_drawn()
{
    const int64_t cells = int64_t{largest_max + 1} * (largest_max + 1);
    int64_t per_cell = 64 * 32;  // fill
    const int library_of_layer[] = {3, 4, 5, 6, 6, 7, 3};
    for (int library : library_of_layer)
        for (const auto& lib : libraries)
            if (lib.library == library)
                per_cell += int64_t{lib.w} * lib.h;
    return cells * per_cell;
}

void build_map_image_largest(benchmark::State& state)
{
    use_depth(static_cast<int>(state.range(0)));
    bitmap_factory = create_bitmap;
    current_map = largest_map();
    // Tiles are loaded once per process in the viewer; the first build pays for that.
    build_map_image(false);
    destroy_bitmap(map_image);
    map_image = nullptr;
    for (auto _ : state) {
        build_map_image(false);
        state.PauseTiming();
        destroy_bitmap(map_image);
        map_image = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * pixels_drawn());
    state.counters["pixels_drawn"] = static_cast<double>(pixels_drawn());
}
BENCHMARK(build_map_image_largest)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void build_tile_palette_full(benchmark::State& state)
{
    use_depth(static_cast<int>(state.range(0)));
    bitmap_factory = create_bitmap;
    settings.tiles003 = sheet_tiles;
    settings.width = 800;
    for (int id = 0; id < sheet_tiles; ++id)
        get_tile(3, id);
    for (auto _ : state) {
        build_tile_palette();
        state.PauseTiming();
        destroy_bitmap(tile_palette);
        tile_palette = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * sheet_tiles);
}
BENCHMARK(build_tile_palette_full)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
