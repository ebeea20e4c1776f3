// Tiles per second through a cold tile set, and the keying pass with either pair of pixel functions.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "gfx/key_tile.h"
#include "gfx/tile_set.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int library_tiles = 724;  // the ground tiles of library 3

// A ground tile: a coloured diamond on black corners, as the keying pass meets them.
void paint_tile(BITMAP* b, int seed)
{
    clear_to_color(b, 0);
    int colour = makecol_depth(bitmap_color_depth(b), 40 + seed % 200, 60 + seed * 7 % 190, 80 + seed * 13 % 170);
    for (int y = 0; y < b->h; ++y) {
        int half = y < b->h / 2 ? y : b->h - 1 - y;
        hline(b, b->w / 2 - 2 * half - 1, y, b->w / 2 + 2 * half, colour);
    }
}

// ./gfx/gfx003.tkx with 724 tiles of 64 x 32 in a scratch working directory, linked once.
struct library_folder {
    temp_dir dir;
    library_folder()
    {
        start_allegro_headless(32);
        fs::create_directory(dir.file("gfx"));
        std::vector<BITMAP*> pictures;
        std::vector<tkx_resource> resources;
        for (int id = 1; id <= library_tiles; ++id) {
            BITMAP* b = create_bitmap_ex(24, 64, 32);
            paint_tile(b, id);
            pictures.push_back(b);
            resources.push_back({id + 100, b});
        }
        link_tkx(dir.file("gfx/gfx003.tkx"), resources);
        for (BITMAP* b : pictures)
            destroy_bitmap(b);
        fs::current_path(dir.path());
    }
};

library_folder& folder()
{
    static library_folder f;
    return f;
}

void BM_get_tile_cold(benchmark::State& state)
{
    folder();
    start_allegro_headless(static_cast<int>(state.range(0)));
    tile_set_options o;
    o.depth = static_cast<int>(state.range(0));
    o.safe_pixel_funcs = state.range(1) != 0;
    for (auto _ : state) {
        auto tiles = std::make_unique<tile_set>(o);
        for (int id = 1; id <= library_tiles; ++id)
            benchmark::DoNotOptimize(tiles->get(3, id));
        state.PauseTiming();
        tiles.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * library_tiles);
}
BENCHMARK(BM_get_tile_cold)
    ->ArgNames({"screen_depth", "safe"})
    ->Args({16, 1})
    ->Args({32, 1})
    ->Args({32, 0})
    ->Unit(benchmark::kMillisecond);

void BM_get_tile_cached(benchmark::State& state)
{
    folder();
    start_allegro_headless(32);
    tile_set tiles{tile_set_options{}};
    for (int id = 1; id <= library_tiles; ++id)
        benchmark::DoNotOptimize(tiles.get(3, id));
    int id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tiles.get(3, id));
        id = id == library_tiles ? 1 : id + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_get_tile_cached);

// Batches of tiles restored outside the timing, so the pass always meets its black pixels.
void BM_key_tile(benchmark::State& state)
{
    start_allegro_headless(32);
    const int depth = static_cast<int>(state.range(0));
    const bool safe = state.range(1) != 0;
    constexpr int batch = 64;
    BITMAP* original = create_bitmap_ex(depth, 64, 32);
    paint_tile(original, 5);
    BITMAP* tiles[batch];
    for (BITMAP*& t : tiles)
        t = create_bitmap_ex(depth, 64, 32);
    for (auto _ : state) {
        state.PauseTiming();
        for (BITMAP* t : tiles)
            blit(original, t, 0, 0, 0, 0, 64, 32);
        state.ResumeTiming();
        for (BITMAP* t : tiles)
            benchmark::DoNotOptimize(key_tile(t, safe, 3, 1));
    }
    state.SetItemsProcessed(state.iterations() * batch);
    for (BITMAP* t : tiles)
        destroy_bitmap(t);
    destroy_bitmap(original);
}
BENCHMARK(BM_key_tile)->ArgNames({"depth", "safe"})->ArgsProduct({{15, 16, 24, 32}, {1, 0}});

} // namespace

BENCHMARK_MAIN();
