# The settings file: its check, our reader with Allegro's reader as the reference, and the range checks.
add_fuzz_target(settings SOURCE ${CMAKE_SOURCE_DIR}/fuzz/settings_fuzz.cpp LIBS settings PkgConfig::ALLEGRO
  CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/settings)
