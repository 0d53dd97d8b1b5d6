# Reliability: several processes on one segment at full speed, processes
# killed on it, and the definition loader under a fuzzer.

# A control-window-style editor that can also die holding the lock, and a
# library client that runs cycles back to back.
add_executable(segmentworker segmentworker.cpp)
target_link_libraries(segmentworker PRIVATE fauxprint-table)
add_executable(stressclient stressclient.cpp)
target_link_libraries(stressclient PRIVATE fauxprint fauxprint-table Threads::Threads)
foreach(helper segmentworker stressclient)
  set_target_properties(${helper} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  fauxprint_setup_target(${helper})
endforeach()

set(reliability_programs
  STRESS_CLIENT="$<TARGET_FILE:stressclient>"
  SEGMENT_WORKER="$<TARGET_FILE:segmentworker>"
  SEGMENT_HELPER="$<TARGET_FILE:segmenthelper>"
  ORV_SCENARIO="$<TARGET_FILE:orvscenario>"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")

fauxprint_add_test(tst_stress SOURCES tst_stress.cpp TIMEOUT 600 LABELS concurrency)
fauxprint_add_test(tst_crashrecovery SOURCES tst_crashrecovery.cpp TIMEOUT 300 LABELS concurrency)
foreach(test tst_stress tst_crashrecovery)
  target_compile_definitions(${test} PRIVATE ${reliability_programs})
  add_dependencies(${test} stressclient segmentworker segmenthelper orvscenario)
endforeach()

# The other tests that run threads or processes against each other; the
# ThreadSanitizer stage of scripts/test.sh runs this label.
foreach(test tst_discoverydata tst_orvdiscovery tst_update tst_updatethread tst_probe)
  if(TEST ${test})
    set_property(TEST ${test} APPEND PROPERTY LABELS concurrency)
  endif()
endforeach()
