// The web app's engine on the benchmarks' largest map, natively: opening the map and a
// 256 x 256 tile at 1:1, the figures bench/web-app's WebAssembly ones are held against.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/perf_fixture.h"
#include "webapp/engine_api.h"

namespace {

// The map opened once in the fixture's folder; the zoom of its 1:1 level.
int open_largest()
{
    static const int top = [] {
        std::filesystem::current_path(make_perf_fixture("perf-fixture"));
        if (!tm_open("largest.tkz", 1024, 127, 0))
            return -1;
        return tm_info()[2];
    }();
    return top;
}

void webapp_open_largest(benchmark::State& state)
{
    open_largest();
    for (auto _ : state)
        if (!tm_open("largest.tkz", 1024, 127, 0))
            state.SkipWithError(tm_message());
}
BENCHMARK(webapp_open_largest)->Unit(benchmark::kMillisecond)->Iterations(5);

// The tiles of a 1:1 view at the middle of the map, as bench/web-app's 1:1 view asks them
// of the workers: 6 x 4 tiles around the tile holding pixel (8288, 4208).
void webapp_tile_1to1(benchmark::State& state)
{
    const int top = open_largest();
    if (top < 0) {
        state.SkipWithError(tm_message());
        return;
    }
    const int cx = 8288 / 256, cy = 4208 / 256;
    int i = 0;
    for (auto _ : state) {
        const int x = cx - 3 + i % 6, y = cy - 2 + i / 6 % 4;
        if (!tm_tile(top, x, y, 127))
            state.SkipWithError(tm_message());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(webapp_tile_1to1)->Unit(benchmark::kMicrosecond);

// The tiles of the whole map in view, as bench/web-app's first view asks them: zoom
// top - 4, each 4096 x 4096 pixels of the 1:1 picture halved four times.
void webapp_tile_whole_view(benchmark::State& state)
{
    const int top = open_largest();
    if (top < 0) {
        state.SkipWithError(tm_message());
        return;
    }
    int i = 0;
    for (auto _ : state) {
        if (!tm_tile(top - 4, 1 + i % 2, i / 2 % 2, 127))
            state.SkipWithError(tm_message());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(webapp_tile_whole_view)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
