# Included by the top CMakeLists.txt in a Windows cross build with TARNMAP_WINDOWS_TESTS:
# the suites that need no display, cross-built for Windows and run under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR): ctest -L windows in build-windows/tarnmap. Their
# fixtures are linked by the host's tools/link-tkx, which the test support reaches through
# a host shell started by Wine itself (tests/support/host_shell.cpp); the POSIX-only
# suites (safe output's forks, FIFOs and signals, the viewer and the programs' own tests)
# stay on Linux, and tests/windows/wine-tests checks the programs themselves.
find_package(GTest REQUIRED)
set(t ${CMAKE_SOURCE_DIR}/tests)

add_library(test_support STATIC ${t}/support/test_support.cpp ${t}/support/tkx_fixture.cpp ${t}/support/host_shell.cpp
                                ${t}/support/dib_samples.cpp ${t}/support/test_pool.cpp
                                ${t}/support/image_bitmap.cpp)
target_compile_definitions(test_support PRIVATE TARNMAP_LINK_TKX="${TARNMAP_LINK_TKX}")
target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(test_support PUBLIC gfx util GTest::gtest PkgConfig::ALLEGRO)
add_library(failing_allocator OBJECT ${t}/support/failing_allocator.cpp)
target_include_directories(failing_allocator PUBLIC ${CMAKE_SOURCE_DIR})
add_library(map_test_builder STATIC ${t}/map/map_builder.cpp)
target_link_libraries(map_test_builder PUBLIC map)
add_library(render_test_fixture STATIC ${t}/render/render_fixture.cpp)
target_link_libraries(render_test_fixture PUBLIC export tmx codec render test_support)

# name, sources, libraries
function(windows_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  add_test(NAME windows_${name} COMMAND ${name})
  set_tests_properties(windows_${name} PROPERTIES LABELS windows)
endfunction()

windows_test(util_byte_reader_test SOURCES ${t}/util/byte_reader_test.cpp LIBRARIES util)
windows_test(util_parallel_test SOURCES ${t}/util/parallel_test.cpp LIBRARIES util)
windows_test(util_platform_test SOURCES ${t}/util/platform_test.cpp LIBRARIES util test_support)
windows_test(util_base64_test SOURCES ${t}/util/base64_test.cpp LIBRARIES util)
windows_test(util_md5_test SOURCES ${t}/util/md5_test.cpp LIBRARIES util)
windows_test(number_codec_test SOURCES ${t}/map/number_codec_test.cpp LIBRARIES map test_support)
windows_test(map_file_test SOURCES ${t}/map/map_file_test.cpp LIBRARIES map map_test_builder test_support)
windows_test(map_writer_test SOURCES ${t}/map/map_writer_test.cpp LIBRARIES map map_test_builder)
windows_test(map_oom_test SOURCES ${t}/map/map_oom_test.cpp LIBRARIES failing_allocator map map_test_builder)
windows_test(map_cells_test SOURCES ${t}/map/cells_test.cpp LIBRARIES map)
windows_test(dib_test SOURCES ${t}/gfx/dib_test.cpp ${t}/gfx/bmp_suite_test.cpp LIBRARIES gfx test_support)
include(${t}/support/bmpsuite.cmake)
tarnmap_bmpsuite_references(dib_test ${CMAKE_BINARY_DIR}/dib-reference)
# Without library_path_test: a Windows file system finds a name in any case by itself.
windows_test(gfx_pe_test SOURCES ${t}/gfx/pe_test.cpp ${t}/gfx/key_tile_test.cpp
             LIBRARIES gfx test_support)
target_compile_definitions(gfx_pe_test PRIVATE TARNMAP_LINK_TKX="${TARNMAP_LINK_TKX}")
# The PE writer (our reader, and the host's wrestool, objdump and linker, read what it
# writes) and the DIB writer.
windows_test(gfx_pe_writer_test SOURCES ${t}/gfx/pe_writer_test.cpp LIBRARIES gfx test_support)
target_compile_definitions(gfx_pe_writer_test PRIVATE TARNMAP_LINK_TKX="${TARNMAP_LINK_TKX}")
windows_test(gfx_dib_writer_test SOURCES ${t}/gfx/dib_writer_test.cpp LIBRARIES gfx test_support)
windows_test(gfx_image_test SOURCES ${t}/gfx/image_test.cpp LIBRARIES gfx test_support)
windows_test(gfx_tile_set_test SOURCES ${t}/gfx/tile_set_test.cpp LIBRARIES gfx test_support)
windows_test(gfx_pe_oom_test SOURCES ${t}/gfx/pe_oom_test.cpp LIBRARIES failing_allocator gfx test_support)
windows_test(map_maths_test SOURCES ${t}/map/map_maths_test.cpp LIBRARIES map)
foreach(name map_image map_image_sprite tile_sheet tile_preload pick reduce)
  windows_test(render_${name}_test SOURCES ${t}/render/${name}_test.cpp LIBRARIES render_test_fixture)
endforeach()
foreach(name tile_set_threads tile_set_memory)
  windows_test(gfx_${name}_test SOURCES ${t}/gfx/${name}_test.cpp LIBRARIES render_test_fixture)
endforeach()
foreach(test codec/png_file gfx/colour_rows render/box_reducer codec/png_stream)
  string(REPLACE "/" "_" name ${test})
  windows_test(${name}_test SOURCES ${t}/${test}_test.cpp LIBRARIES codec render test_support)
  target_compile_definitions(${name}_test PRIVATE IMAGEMAGICK_CONVERT="/usr/bin/convert")
endforeach()
windows_test(export_bmp_writer_test SOURCES ${t}/export/bmp_writer_test.cpp LIBRARIES export codec render test_support)
