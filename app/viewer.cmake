# The pieces of the viewer that need no display, for the unit tests.
add_library(viewer_logic STATIC pacing.cpp scroll.cpp view_maths.cpp view_cache.cpp view_state.cpp)
target_include_directories(viewer_logic PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(viewer_logic PUBLIC settings export tmx codec render)

# Where pictures meet Allegro's screen: its layout, palette, bitmap kinds and blits.
add_library(screen_image STATIC screen_image.cpp)
target_include_directories(screen_image PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(screen_image PUBLIC gfx PkgConfig::ALLEGRO)

# The map view's blocks, drawn by the engine and copied to the screen's bitmaps.
add_library(view_blocks STATIC view_blocks.cpp)
target_link_libraries(view_blocks PUBLIC viewer_logic screen_image export tmx codec render util PkgConfig::ALLEGRO)

add_executable(tarnmap main.cpp viewer.cpp input.cpp timers.cpp window_exit.cpp)
target_link_libraries(tarnmap PRIVATE view_blocks viewer_logic screen_image export tmx codec render gfx map settings util PkgConfig::ALLEGRO)
set_target_properties(tarnmap PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(tarnmap-render render_main.cpp web_export.cpp)
target_link_libraries(tarnmap-render PRIVATE web_files export tmx codec render gfx map settings util)
set_target_properties(tarnmap-render PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# A windowed program on Windows: no console opens with it (messages go to a box).
if(WIN32)
  set_target_properties(tarnmap PROPERTIES WIN32_EXECUTABLE ON)
endif()
