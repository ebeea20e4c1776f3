# Decoder of device-independent bitmaps. Besides the hand-made inputs, every picture of
# the BMP suite beside the source tree seeds it as a packed DIB (its file header cut off).
set(dib_suite ${CMAKE_SOURCE_DIR}/../shared/bmpsuite)
set(dib_seed_dir ${CMAKE_BINARY_DIR}/fuzz/seeds-dib)
set(dib_corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/dib)

file(GLOB dib_suite_bmps ${dib_suite}/g/*.bmp ${dib_suite}/b/*.bmp ${dib_suite}/q/*.bmp)
set(dib_seed_files)
foreach(bmp ${dib_suite_bmps})
  get_filename_component(group_dir ${bmp} DIRECTORY)
  get_filename_component(group ${group_dir} NAME)
  get_filename_component(stem ${bmp} NAME_WE)
  set(seed ${dib_seed_dir}/${group}-${stem}.dib)
  add_custom_command(OUTPUT ${seed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dib_seed_dir}
    COMMAND sh -c "tail -c +15 \"$1\" > \"$2\"" sh ${bmp} ${seed}
    DEPENDS ${bmp} VERBATIM)
  list(APPEND dib_seed_files ${seed})
endforeach()

set(dib_corpus_dirs ${dib_corpus})
set(dib_seed_target)
if(dib_seed_files)
  add_custom_target(dib_seeds DEPENDS ${dib_seed_files})
  list(APPEND dib_corpus_dirs ${dib_seed_dir})
  set(dib_seed_target dib_seeds)
endif()
add_fuzz_target(dib SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/dib_fuzz.cpp LIBS gfx CORPUS ${dib_corpus_dirs}
  DEPENDS ${dib_seed_target})
