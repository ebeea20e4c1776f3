# The stages of the viewer against their memory and file bounds, and the tool that makes
# the benchmarks' maps and libraries for the scripts bench/peak-memory and bench/idle-cpu.
add_library(perf_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/perf_fixture.cpp)
target_include_directories(perf_fixture PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(perf_fixture PUBLIC map test_support PkgConfig::ALLEGRO)

add_executable(bench_perf ${CMAKE_CURRENT_LIST_DIR}/perf_bench.cpp)
target_link_libraries(bench_perf PRIVATE perf_fixture screen_image export tmx codec render gfx map util test_support benchmark::benchmark)

add_executable(perf-make-fixture ${CMAKE_CURRENT_LIST_DIR}/perf_make_fixture.cpp)
target_link_libraries(perf-make-fixture PRIVATE perf_fixture)

# A bare Allegro window, the floor for bench/idle-cpu.
add_executable(idle-floor ${CMAKE_CURRENT_LIST_DIR}/idle_floor.cpp)
target_link_libraries(idle-floor PRIVATE PkgConfig::ALLEGRO)

# Watches the viewer through the X server, for bench/viewer-memory.
find_package(X11 REQUIRED)
add_executable(viewer-probe ${CMAKE_CURRENT_LIST_DIR}/viewer_probe.cpp)
target_link_libraries(viewer-probe PRIVATE X11::X11)
