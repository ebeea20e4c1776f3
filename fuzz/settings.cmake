# The settings file: its check, Allegro's reader behind it, and the range checks.
add_fuzz_target(settings SOURCE ${CMAKE_SOURCE_DIR}/fuzz/settings_fuzz.cpp LIBS settings
  CORPUS ${CMAKE_SOURCE_DIR}/fuzz/corpus/settings)
