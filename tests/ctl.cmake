# fauxprint-ctl runs as a child process of the tests, against a segment that
# the test creates in its own TMPDIR.
fauxprint_add_test(tst_ctl SOURCES tst_ctl.cpp
  LIBRARIES fauxprint-definitions fauxprint-table Qt5::Xml)
target_compile_definitions(tst_ctl PRIVATE
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
add_dependencies(tst_ctl fauxprint-ctl)

# The same with the library running update cycles in a small host process.
add_executable(tst_ctl_simhost tst_ctl_simhost.cpp)
target_link_libraries(tst_ctl_simhost PRIVATE fauxprint)
set_target_properties(tst_ctl_simhost PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
fauxprint_setup_target(tst_ctl_simhost)
fauxprint_add_test(tst_ctl_live SOURCES tst_ctl_live.cpp LIBRARIES fauxprint-table TIMEOUT 300)
target_compile_definitions(tst_ctl_live PRIVATE
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>"
  CTL_SIMHOST="$<TARGET_FILE:tst_ctl_simhost>"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
add_dependencies(tst_ctl_live fauxprint-ctl tst_ctl_simhost)
