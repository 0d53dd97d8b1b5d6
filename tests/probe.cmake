# The console client, run as a program with piped standard input and output.
fauxprint_add_test(tst_probe SOURCES tst_probe.cpp LIBRARIES fauxprint-table TIMEOUT 400)
target_compile_definitions(tst_probe PRIVATE
  PROBE_PROGRAM="$<TARGET_FILE:fauxprint-probe>"
  PROBE_LIBRARY="$<TARGET_SONAME_FILE:fauxprint>"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
add_dependencies(tst_probe fauxprint-probe)
