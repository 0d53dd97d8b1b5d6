# fauxprint-ctl runs as a child process of the tests, against a segment that
# the test creates in its own TMPDIR.
fauxprint_add_test(tst_ctl SOURCES tst_ctl.cpp
  LIBRARIES fauxprint-definitions fauxprint-table Qt5::Xml)
target_compile_definitions(tst_ctl PRIVATE
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
add_dependencies(tst_ctl fauxprint-ctl)
