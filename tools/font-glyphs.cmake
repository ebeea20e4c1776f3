# font-glyphs: Allegro's 8 x 8 font read at build time into a header the engine includes,
# so the tile sheet's numbers keep their look without the engine linking Allegro. A build
# for another system (whose programs cannot run here) names a header made by a native
# build in TARNMAP_FONT_GLYPHS.
set(TARNMAP_FONT_GLYPHS "" CACHE FILEPATH "font_glyphs.h made by a native build's font-glyphs (for cross builds)")
set(font_glyphs_dir ${CMAKE_BINARY_DIR}/generated)
set(font_glyphs_header ${font_glyphs_dir}/font_glyphs.h)
if(TARNMAP_FONT_GLYPHS)
  configure_file(${TARNMAP_FONT_GLYPHS} ${font_glyphs_header} COPYONLY)
  add_custom_target(font_glyphs_header)
else()
  add_executable(font-glyphs ${CMAKE_CURRENT_SOURCE_DIR}/font_glyphs.cpp)
  target_link_libraries(font-glyphs PRIVATE PkgConfig::ALLEGRO)
  add_custom_command(OUTPUT ${font_glyphs_header}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${font_glyphs_dir}
                     COMMAND font-glyphs ${font_glyphs_header}
                     DEPENDS font-glyphs
                     COMMENT "Reading Allegro's 8 x 8 font into font_glyphs.h")
  add_custom_target(font_glyphs_header DEPENDS ${font_glyphs_header})
endif()
set(TARNMAP_FONT_GLYPHS_DIR ${font_glyphs_dir} CACHE INTERNAL "")
