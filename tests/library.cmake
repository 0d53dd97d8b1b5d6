fauxprint_add_test(tst_fieldtext SOURCES tst_fieldtext.cpp LIBRARIES fauxprint-table)
fauxprint_add_test(tst_updatedelay SOURCES tst_updatedelay.cpp LIBRARIES fauxprint-table)
fauxprint_add_test(tst_definitions SOURCES tst_definitions.cpp LIBRARIES fauxprint-definitions)

# A second process on the segment.
add_executable(segmenthelper segmenthelper.cpp)
target_link_libraries(segmenthelper PRIVATE fauxprint-table)
set_target_properties(segmenthelper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
fauxprint_setup_target(segmenthelper)

fauxprint_add_test(tst_discoverydata SOURCES tst_discoverydata.cpp LIBRARIES fauxprint-core)
target_compile_definitions(tst_discoverydata PRIVATE
  SEGMENT_HELPER="$<TARGET_FILE:segmenthelper>")
add_dependencies(tst_discoverydata segmenthelper)

# End-to-end scenarios through the exported functions, one process each.
add_executable(orvscenario orvscenario.cpp)
target_link_libraries(orvscenario PRIVATE fauxprint fauxprint-table)
set_target_properties(orvscenario PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
fauxprint_setup_target(orvscenario)

fauxprint_add_test(tst_orvdiscovery SOURCES tst_orvdiscovery.cpp)
target_compile_definitions(tst_orvdiscovery PRIVATE
  ORV_SCENARIO="$<TARGET_FILE:orvscenario>" SEGMENT_HELPER="$<TARGET_FILE:segmenthelper>")
add_dependencies(tst_orvdiscovery orvscenario segmenthelper)
