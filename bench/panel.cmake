# One refresh and one Change of the control window with all 1000 slots in use,
# and the harness pane with 10,000 journal entries.
if(TARGET fauxprint-panel-window)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
  add_executable(bench_panel bench_panel.cpp)
  target_link_libraries(bench_panel PRIVATE fauxprint-panel-window Qt5::Test)
  set_target_properties(bench_panel PROPERTIES AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  fauxprint_setup_target(bench_panel)
endif()
