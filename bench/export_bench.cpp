// The parallel PNG encoder against libpng at its default level on one thread, on the
// largest map's whole picture: time, and the size of what each writes.
#include <benchmark/benchmark.h>

#include <allegro.h>

#include <cstdio>
#include <vector>

#include "bench/perf_fixture.h"
#include "gfx/colour.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "codec/png_file.h"
#include "codec/png_stream.h"
#include "render/render_map.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

struct picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
};

// The largest map's whole picture as R,G,B rows, made once.
const picture& largest_picture()
{
    static picture p;
    if (!p.rgb.empty())
        return p;
    static temp_dir dir;
    make_perf_fixture(dir.path());
    start_allegro_headless(32);
    auto map = load_map(dir.file("largest.tkz"));
    if (!map)
        throw std::runtime_error(map.err().text());
    tile_set_options o;
    o.folders = {dir.path()};
    tile_set tiles(o);
    util::thread_pool pool(util::available_cores());
    auto drawn = render_whole_map(*map, tiles, render_options{}, pool);
    if (!drawn)
        throw std::runtime_error(drawn.err().text());
    p.w = drawn->width();
    p.h = drawn->height();
    p.rgb.resize(static_cast<size_t>(p.w) * p.h * 3);
    gfx::colour_rows(o.format).to_rgb(*drawn, p.rgb.data());
    return p;
}

long file_size(FILE* f)
{
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    return std::ftell(f);
}

void png_stream_largest(benchmark::State& state)
{
    const picture& p = largest_picture();
    long size = 0;
    util::thread_pool pool(thread_count(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        FILE* out = std::tmpfile();
        png_stream_options o;
        o.level = static_cast<int>(state.range(1));
        auto s = png_stream::start(out, p.w, p.h, pool, o);
        if (!s || !(*s)->write_rows(p.rgb.data(), p.h) || !(*s)->finish())
            state.SkipWithError("png_stream failed");
        size = file_size(out);
        std::fclose(out);
    }
    state.counters["png_bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.rgb.size()));
}

void libpng_default_largest(benchmark::State& state)
{
    const picture& p = largest_picture();
    long size = 0;
    for (auto _ : state) {
        FILE* out = std::tmpfile();
        if (!write_png(out, p.rgb.data(), p.w, p.h, 3))
            state.SkipWithError("libpng failed");
        size = file_size(out);
        std::fclose(out);
    }
    state.counters["png_bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.rgb.size()));
}

} // namespace

// Threads (0: every core) and zlib level; 6 is the exporter's, as libpng's default.
BENCHMARK(png_stream_largest)
    ->Args({1, 6})
    ->Args({0, 6})
    ->Args({0, 4})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(libpng_default_largest)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
