# tarnmap-convert: maps to Tiled maps and back.
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
add_executable(tarnmap-convert convert_main.cpp)
target_include_directories(tarnmap-convert PRIVATE ${CLI11_INCLUDE_DIR})
target_link_libraries(tarnmap-convert PRIVATE export tmx codec render gfx map settings util)
set_target_properties(tarnmap-convert PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
