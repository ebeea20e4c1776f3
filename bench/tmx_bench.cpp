// The map writer and the Tiled export and import on the largest map, every cell of every
// drawn layer holding a tile: flat tiles (all in tile layers) and tall ones (most of them
// objects, each tested against its neighbours pixel by pixel).
#include <benchmark/benchmark.h>

#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "map/map_file.h"
#include "map/map_writer.h"
#include "tmx/tmx_file.h"
#include "tmx/tmx_export.h"
#include "tests/support/image_bitmap.h"

namespace fs = std::filesystem;

namespace {

map_data full_map()
{
    map_data m;
    m.max_x = m.max_y = 254;
    m.fill_tile = 1;
    for (int l = 0; l < 7; ++l)
        for (int y = 0; y <= 251; ++y) {
            gfx_row row{static_cast<uint8_t>(y), {}};
            for (int x = 0; x <= 251; ++x)
                row.tiles.push_back({static_cast<uint8_t>(x), static_cast<uint16_t>(1 + (x + y + l) % 3)});
            m.gfx_layers[l].push_back(std::move(row));
        }
    return m;
}

class bench_tiles {
public:
    explicit bench_tiles(int height)
    {
        if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
            std::abort();
        set_color_depth(32);
        for (int id = 0; id <= 3; ++id) {
            // A diamond on the cell, as ground tiles are, with a post above it when tall.
            const int h = id == 0 ? 32 : height;
            BITMAP* b = create_bitmap(64, h);
            clear_to_color(b, bitmap_mask_color(b));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 64; ++x) {
                    int dy = y - (h - 16);
                    bool diamond = 2 * std::abs(dy) + std::abs(x - 32) <= 31 && dy >= -16;
                    bool post = h > 32 && y < h - 16 && x >= 24 && x < 40;
                    if (diamond || post)
                        putpixel(b, x, y, makecol(10 + id * 60, 200, 30 + y % 200));
                }
            pictures_.push_back(b);
            sprites_.emplace_back(to_image(b));
        }
    }
    ~bench_tiles()
    {
        for (BITMAP* b : pictures_)
            destroy_bitmap(b);
    }
    tmx_tile_source source()
    {
        return {allegro_format(32),
                [this](int, int id) -> util::result<const gfx::sprite*> { return &sprites_.at(static_cast<size_t>(id)); },
                [](int) -> util::result<std::vector<int>> { return std::vector<int>{0, 1, 2, 3}; }};
    }

private:
    std::vector<BITMAP*> pictures_;
    std::vector<gfx::sprite> sprites_;
};

fs::path scratch()
{
    fs::path dir = fs::temp_directory_path() / ("tarnmap-bench-tmx-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Tile objects in the written map: the tiles that had to leave their tile layers.
long count_objects(const fs::path& tmx)
{
    std::ifstream in(tmx);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    long n = 0;
    for (size_t at = text.find("<object "); at != std::string::npos; at = text.find("<object ", at + 1))
        ++n;
    return n;
}

void write_full_map(benchmark::State& state)
{
    const map_data m = full_map();
    for (auto _ : state) {
        util::result<std::vector<uint8_t>> bytes = write_map(m);
        benchmark::DoNotOptimize(bytes);
    }
}

void export_full_map(benchmark::State& state)
{
    const map_data m = full_map();
    bench_tiles tiles(static_cast<int>(state.range(0)));
    const fs::path dir = scratch();
    for (auto _ : state) {
        util::result<void> r = export_tmx(m, (dir / "full.tmx").string(), tiles.source(), {});
        if (!r) {
            state.SkipWithError(r.err().text().c_str());
            break;
        }
    }
    state.counters["tmx_bytes"] = static_cast<double>(fs::file_size(dir / "full.tmx"));
    state.counters["objects"] = static_cast<double>(count_objects(dir / "full.tmx"));
    fs::remove_all(dir);
}

void import_full_map(benchmark::State& state)
{
    const map_data m = full_map();
    bench_tiles tiles(static_cast<int>(state.range(0)));
    const fs::path dir = scratch();
    if (!export_tmx(m, (dir / "full.tmx").string(), tiles.source(), {}))
        state.SkipWithError("export failed");
    for (auto _ : state) {
        util::result<map_data> back = read_tmx((dir / "full.tmx").string(), viewer_looks());
        if (!back) {
            state.SkipWithError(back.err().text().c_str());
            break;
        }
    }
    fs::remove_all(dir);
}

} // namespace

BENCHMARK(write_full_map)->Unit(benchmark::kMillisecond);
// Tile height 32: every tile stays in its layer; 96: tall tiles reach over each other.
BENCHMARK(export_full_map)->Arg(32)->Arg(96)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(import_full_map)->Arg(32)->Arg(96)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
