add_fuzz_target(map SOURCE ${CMAKE_SOURCE_DIR}/fuzz/map_fuzz.cpp LIBS map CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/map)
