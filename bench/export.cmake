# The exporter against tmxrasterizer: the maps at three sizes as map files and as the
# equivalent Tiled maps (bench/export-vs-tmx runs both programs on them), and the
# parallel PNG encoder against libpng.
add_executable(export-make-fixture ${CMAKE_CURRENT_LIST_DIR}/export_make_fixture.cpp)
target_link_libraries(export-make-fixture PRIVATE perf_fixture map_test_builder export tmx codec render gfx)

add_executable(bench_export ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
target_link_libraries(bench_export PRIVATE perf_fixture export tmx codec render gfx map test_support benchmark::benchmark)
