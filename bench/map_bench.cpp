// Decoding speed of the map reader on the largest file the format can describe.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "map/map_file.h"

namespace {

// Every count byte 255 (254 elements) and every row full; the other bytes cycle so that
// the decoder sees every digit value.
std::vector<uint8_t> largest_map_file()
{
    std::vector<uint8_t> bytes = {'T', 'K', 'Z'};
    uint8_t next = 0;
    auto fill = [&](size_t n) {
        for (size_t i = 0; i < n; ++i)
            bytes.push_back(next = static_cast<uint8_t>(next % 253 + 1));
    };
    auto count = [&] { bytes.push_back(255); };
    fill(43); // offsets 3 to 45
    for (size_t record_size : {8, 5, 12}) {
        count();
        fill(254 * record_size);
    }
    auto rows = [&](size_t entry_size) {
        count();
        for (int row = 0; row < 254; ++row) {
            fill(1);
            count();
            fill(254 * entry_size);
        }
    };
    rows(2);
    rows(8);
    for (int layer = 0; layer < map_layer_count; ++layer)
        rows(3);
    return bytes;
}

void parse_largest_map(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = largest_map_file();
    for (auto _ : state) {
        util::result<map_data> map = parse_map(bytes.data(), bytes.size());
        if (!map) {
            state.SkipWithError("the largest map was refused");
            break;
        }
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

} // namespace

BENCHMARK(parse_largest_map)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
