# What Explorer shows of each program: the icon make-icon draws (as the .ico that
# scripts/build-windows assembles with icotool, given as TARNMAP_WINDOWS_ICON), a version
# resource with the product, version and licence, and the manifest.
enable_language(RC)
set(TARNMAP_WINDOWS_ICON "" CACHE FILEPATH "The programs' icon (.ico) for the Windows build")

# name, the description Explorer shows
function(tarnmap_windows_resources target description)
  set(TARNMAP_RC_NAME ${target})
  set(TARNMAP_RC_DESCRIPTION ${description})
  set(TARNMAP_RC_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/windows/tarnmap.manifest)
  if(TARNMAP_WINDOWS_ICON)
    set(TARNMAP_RC_ICON "1 ICON \"${TARNMAP_WINDOWS_ICON}\"")
  else()
    set(TARNMAP_RC_ICON "")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/windows/${target}.rc)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/resources.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${TARNMAP_RC_MANIFEST}
                                                                                         ${TARNMAP_WINDOWS_ICON})
endfunction()

if(NOT TARNMAP_WINDOWS_ICON)
  message(STATUS "No TARNMAP_WINDOWS_ICON: the programs are built without an icon")
endif()
tarnmap_windows_resources(tarnmap "tarnmap map viewer")
tarnmap_windows_resources(tarnmap-render "tarnmap-render: map pictures, thumbnails and web pages")
tarnmap_windows_resources(tarnmap-convert "tarnmap-convert: maps to and from Tiled")
