# The BMP suite lives beside the source tree; its PNG references are turned into plain
# PPM files in REFERENCE_DIR so that the DIB test (native or cross-built) needs no PNG
# reader. Gives TARGET the suite's and the references' folders.
function(tarnmap_bmpsuite_references target reference_dir)
  set(bmpsuite_dir ${CMAKE_SOURCE_DIR}/../shared/bmpsuite)
  target_compile_definitions(${target} PRIVATE BMPSUITE_DIR="${bmpsuite_dir}" DIB_REFERENCE_DIR="${reference_dir}")
  find_program(IMAGEMAGICK_CONVERT NAMES convert magick)
  if(NOT EXISTS ${bmpsuite_dir}/reference OR NOT IMAGEMAGICK_CONVERT)
    return()
  endif()
  file(GLOB reference_pngs ${bmpsuite_dir}/reference/*.png)
  set(reference_ppms)
  foreach(png ${reference_pngs})
    get_filename_component(stem ${png} NAME_WE)
    set(ppm ${reference_dir}/${stem}.ppm)
    add_custom_command(OUTPUT ${ppm}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${reference_dir}
      COMMAND ${IMAGEMAGICK_CONVERT} ${png} -depth 8 -type TrueColor ${ppm}
      DEPENDS ${png} VERBATIM)
    list(APPEND reference_ppms ${ppm})
  endforeach()
  add_custom_target(${target}_references DEPENDS ${reference_ppms})
  add_dependencies(${target} ${target}_references)
endfunction()
