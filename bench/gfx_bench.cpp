// Tiles per second through a cold tile set, and the keying pass.
#include <allegro.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "gfx/key_tile.h"
#include "gfx/tile_set.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

namespace fs = std::filesystem;

// Times tile_set::get on first loads and on repeated ones, and key_tile on its own. The two
// tile_set benchmarks share one generated library, which folder() builds on first use and which
// stays for the rest of the run. Building it changes the process's working directory and sets
// Allegro to 32 bits, so each of them calls folder() before choosing its own depth.
constexpr int library_tiles = 724;  // the ground tiles of library 3

// A ground tile: a coloured diamond on black corners, as the keying pass meets them.
void paint_tile(BITMAP* b, int seed)
{
    clear_to_color(b, 0);
    // Each channel starts well above 0, so the diamond never matches the black corners; seed 5
    // gives 45, 95, 145.
    int colour = makecol_depth(bitmap_color_depth(b), 40 + seed % 200, 60 + seed * 7 % 190, 80 + seed * 13 % 170);
    for (int y = 0; y < b->h; ++y) {
        // Counts up to the middle and back down: in a 64 x 32 tile, row 0 covers x 31 to 32, and
        // rows 15 and 16 cover 1 to 62.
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
        // The resources hold only pointers to these bitmaps, so they are freed after link_tkx has
        // used them.
        for (BITMAP* b : pictures)
            destroy_bitmap(b);
        // A tile_set with default options looks for ./gfx relative to the working directory.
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
    o.format = allegro_format(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new set each iteration makes every get a first load; destroying it is kept out of the
        // timing.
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
    ->ArgNames({"screen_depth"})
    ->Args({16})
    ->Args({32})
    ->Unit(benchmark::kMillisecond);

void BM_get_tile_cached(benchmark::State& state)
{
    folder();
    start_allegro_headless(32);
    tile_set tiles{tile_set_options{}};
    // Loads every tile before the timing starts, so the loop below meets only tiles already asked
    // for.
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
    // Pausing and resuming the timer has a cost of its own, which 64 tiles per iteration spread
    // thin.
    constexpr int batch = 64;
    BITMAP* original = create_bitmap_ex(depth, 64, 32);
    paint_tile(original, 5);
    const gfx::image painted = to_image(original);
    std::vector<gfx::image> tiles;
    for (int i = 0; i < batch; ++i)
        tiles.push_back(gfx::image::make(64, 32, depth).value());
    for (auto _ : state) {
        state.PauseTiming();
        // key_tile changes the tiles in place, so without this copy later iterations would get
        // tiles already keyed.
        for (gfx::image& t : tiles)
            gfx::copy_pixels(painted, t);
        state.ResumeTiming();
        for (gfx::image& t : tiles)
            benchmark::DoNotOptimize(key_tile(t, 3, 1));
    }
    state.SetItemsProcessed(state.iterations() * batch);
    destroy_bitmap(original);
}
BENCHMARK(BM_key_tile)->ArgNames({"depth"})->ArgsProduct({{15, 16, 24, 32}});

} // namespace

BENCHMARK_MAIN();
