add_executable(bench_map ${CMAKE_SOURCE_DIR}/bench/map_bench.cpp)
target_link_libraries(bench_map PRIVATE benchmark::benchmark map)
