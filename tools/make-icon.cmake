# The icon in hicolor sizes, drawn by make-icon from the demo world's map and tiles.
add_executable(make-icon ${CMAKE_CURRENT_LIST_DIR}/make-icon.cpp)
target_link_libraries(make-icon PRIVATE export tmx codec render gfx map util)

set(TARNMAP_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(TARNMAP_ICON_SIZES 16 22 24 32 48 64 128 256)
set(icon_outputs "")
foreach(size ${TARNMAP_ICON_SIZES})
  list(APPEND icon_outputs ${TARNMAP_ICON_DIR}/${size}x${size}/apps/tarnmap.png)
endforeach()
add_custom_command(
  OUTPUT ${icon_outputs}
  COMMAND make-icon ${TARNMAP_DEMO_DIR} ${TARNMAP_ICON_DIR} ${TARNMAP_ICON_SIZES}
  DEPENDS make-icon ${TARNMAP_DEMO_DIR}/demo.tkz ${TARNMAP_DEMO_DIR}/gfx/gfx003.tkx
  COMMENT "Drawing the icon from the demo world"
  VERBATIM)
add_custom_target(icons ALL DEPENDS ${icon_outputs})
# The demo's files come from the demo target's rule; ordered after it, so that the rule
# never runs twice at once for the two targets.
add_dependencies(icons demo)
# For the install rules in data/.
set(TARNMAP_ICON_DIR ${TARNMAP_ICON_DIR} PARENT_SCOPE)
set(TARNMAP_ICON_SIZES ${TARNMAP_ICON_SIZES} PARENT_SCOPE)
