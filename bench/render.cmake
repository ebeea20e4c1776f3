# The renderer on the largest map and the full tile sheet, with libraries linked at start.
add_executable(bench_render ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp)
target_link_libraries(bench_render PRIVATE render gfx map settings test_support benchmark::benchmark)
