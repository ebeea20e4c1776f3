add_executable(bench_tmx ${CMAKE_SOURCE_DIR}/bench/tmx_bench.cpp)
target_link_libraries(bench_tmx PRIVATE benchmark::benchmark export tmx codec render map test_support PkgConfig::ALLEGRO)
