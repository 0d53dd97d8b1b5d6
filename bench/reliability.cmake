# The library under load through its C interface: answers per second with
# 8 client threads, the longest wait for the mutex, memory against cycles.
add_executable(bench_load bench_load.cpp)
target_link_libraries(bench_load PRIVATE fauxprint fauxprint-shared Threads::Threads)
target_compile_definitions(bench_load PRIVATE
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
set_target_properties(bench_load PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
fauxprint_setup_target(bench_load)

# Time on demand through the control segment: forced cycles and sub-second
# delays.
add_executable(bench_control bench_control.cpp)
target_link_libraries(bench_control PRIVATE fauxprint fauxprint-shared)
target_compile_definitions(bench_control PRIVATE
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
set_target_properties(bench_control PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
fauxprint_setup_target(bench_control)

# Round trips through a control session against a process a call.
add_executable(bench_session bench_session.cpp)
target_link_libraries(bench_session PRIVATE fauxprint Qt5::Core)
target_compile_definitions(bench_session PRIVATE
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
set_target_properties(bench_session PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
add_dependencies(bench_session fauxprint-ctl)
fauxprint_setup_target(bench_session)

# Between two tests: a Terminate and Init round, and "reset" through a
# session on a full table.
add_executable(bench_restart bench_restart.cpp)
target_link_libraries(bench_restart PRIVATE fauxprint fauxprint-definitions Qt5::Core)
target_compile_definitions(bench_restart PRIVATE
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
set_target_properties(bench_restart PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
add_dependencies(bench_restart fauxprint-ctl)
fauxprint_setup_target(bench_restart)

# The virtual clock: an hour of cycles advanced on demand.
add_executable(bench_virtualclock bench_virtualclock.cpp)
target_link_libraries(bench_virtualclock PRIVATE fauxprint fauxprint-shared Qt5::Core)
target_compile_definitions(bench_virtualclock PRIVATE
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
set_target_properties(bench_virtualclock PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
add_dependencies(bench_virtualclock fauxprint-ctl)
fauxprint_setup_target(bench_virtualclock)
