# Pictures packed into libraries: any bitmap through the library writer and back, on the
# DIB decoder's corpus.
add_fuzz_target(pack SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/pack_fuzz.cpp LIBS tmx gfx CORPUS ${dib_corpus_dirs}
  DEPENDS ${dib_seed_target})
