# The console client, run as a program with piped standard input and output.
# Every run starts a simulator of its own and ends it with the client's exit
# (OrvDiscoveryTerminate wakes the update thread, so nothing waits out a
# sleep); the menu-input rows, one run each, are a test of their own that
# CTest can run beside the others.
fauxprint_add_test(tst_probe SOURCES tst_probe.cpp LIBRARIES fauxprint-table TIMEOUT 400
  ARGS samplesAreExamplePrinters startup runsBesideItsLibrary announcements requests
       sampleBatch)
fauxprint_register_test(tst_probe_menu tst_probe ARGS menuInput TIMEOUT 400)
target_compile_definitions(tst_probe PRIVATE
  PROBE_PROGRAM="$<TARGET_FILE:fauxprint-probe>"
  PROBE_LIBRARY="$<TARGET_SONAME_FILE:fauxprint>"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
add_dependencies(tst_probe fauxprint-probe)
