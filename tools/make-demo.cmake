# The bundled demo world: make-demo draws the tile pictures and writes the map, its
# settings and the five graphics libraries.
# Everything lands in ${CMAKE_BINARY_DIR}/demo, ready for the viewer to run there.
file(GLOB make_demo_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-demo/*.cpp)
add_executable(make-demo ${make_demo_sources})
target_include_directories(make-demo PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(make-demo PRIVATE map gfx util PkgConfig::ALLEGRO)

set(TARNMAP_DEMO_DIR ${CMAKE_BINARY_DIR}/demo)
set(demo_work ${CMAKE_BINARY_DIR}/demo-tiles)
set(demo_outputs ${TARNMAP_DEMO_DIR}/demo.tkz ${TARNMAP_DEMO_DIR}/tarnmap.ini)
set(demo_commands COMMAND make-demo ${TARNMAP_DEMO_DIR} ${demo_work})
foreach(n 3 4 5 6 7)
  set(lib ${TARNMAP_DEMO_DIR}/gfx/gfx00${n}.tkx)
  list(APPEND demo_outputs ${lib})
endforeach()

add_custom_command(
  OUTPUT ${demo_outputs}
  ${demo_commands}
  DEPENDS make-demo
  COMMENT "Drawing the demo world"
  VERBATIM)
# In the default build, so that the tests of the demo always find it.
add_custom_target(demo ALL DEPENDS ${demo_outputs})
