# The library under load through its C interface: answers per second with
# 8 client threads, the longest wait for the mutex, memory against cycles.
add_executable(bench_load bench_load.cpp)
target_link_libraries(bench_load PRIVATE fauxprint fauxprint-table Threads::Threads)
target_compile_definitions(bench_load PRIVATE
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
set_target_properties(bench_load PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
fauxprint_setup_target(bench_load)

# Time on demand through the control segment: forced cycles and sub-second
# delays.
add_executable(bench_control bench_control.cpp)
target_link_libraries(bench_control PRIVATE fauxprint fauxprint-table)
target_compile_definitions(bench_control PRIVATE
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
set_target_properties(bench_control PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
fauxprint_setup_target(bench_control)
