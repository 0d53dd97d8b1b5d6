# One update cycle and one direct query, next to plain memory copies.
find_package(benchmark REQUIRED)
add_executable(bench_update bench_update.cpp)
target_link_libraries(bench_update PRIVATE fauxprint-harness fauxprint-service benchmark::benchmark)
set_target_properties(bench_update PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
fauxprint_setup_target(bench_update)
