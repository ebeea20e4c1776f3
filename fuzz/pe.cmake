# Seeds: small libraries linked at build time by the same tools as the test fixtures.
set(pe_seeds ${CMAKE_BINARY_DIR}/fuzz/seeds-pe)
add_custom_command(OUTPUT ${pe_seeds}/pe32plus.tkx ${pe_seeds}/pe32.tkx ${pe_seeds}/languages.tkx
  COMMAND ${CMAKE_SOURCE_DIR}/fuzz/pe-seeds ${TARNMAP_LINK_TKX} ${pe_seeds}
  DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/pe-seeds ${TARNMAP_LINK_TKX}
  COMMENT "Linking the PE fuzz seeds")
add_custom_target(pe_fuzz_seeds DEPENDS ${pe_seeds}/pe32plus.tkx ${pe_seeds}/pe32.tkx ${pe_seeds}/languages.tkx)

set(pe_corpus ${pe_seeds})
if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/corpus/pe)
  list(APPEND pe_corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/pe)
endif()
add_fuzz_target(pe SOURCE ${CMAKE_SOURCE_DIR}/fuzz/pe_fuzz.cpp LIBS gfx CORPUS ${pe_corpus} DEPENDS pe_fuzz_seeds)
