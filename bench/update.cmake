# One update cycle and one direct query, next to plain memory copies.
find_package(benchmark REQUIRED)
add_executable(bench_update bench_update.cpp)
target_link_libraries(bench_update PRIVATE fauxprint-core benchmark::benchmark)
fauxprint_setup_target(bench_update)
