# The web app's engine interface built natively, so that the browser's WebAssembly tile is
# held against the very same code on the machine's own instructions.
add_executable(bench_webapp ${CMAKE_SOURCE_DIR}/bench/webapp_bench.cpp ${CMAKE_SOURCE_DIR}/webapp/engine_api.cpp
               ${CMAKE_SOURCE_DIR}/webapp/early_view.cpp ${CMAKE_SOURCE_DIR}/webapp/halving.cpp)
target_link_libraries(bench_webapp PRIVATE perf_fixture render gfx map util benchmark::benchmark)
