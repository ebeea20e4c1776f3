# The tile cache cold (library read, indexed, every tile decoded, keyed and copied) and the keying pass.
add_executable(bench_gfx ${CMAKE_SOURCE_DIR}/bench/gfx_bench.cpp)
target_link_libraries(bench_gfx PRIVATE gfx test_support benchmark::benchmark)
