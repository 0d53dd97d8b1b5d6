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

fauxprint_add_test(tst_stress SOURCES tst_stress.cpp childprocess.h segmentdir.h LIBRARIES fauxprint-table TIMEOUT 600 LABELS concurrency)
fauxprint_add_test(tst_crashrecovery SOURCES tst_crashrecovery.cpp childprocess.h segmentdir.h LIBRARIES fauxprint-table TIMEOUT 300 LABELS concurrency)
foreach(test tst_stress tst_crashrecovery)
  target_compile_definitions(${test} PRIVATE ${reliability_programs})
  add_dependencies(${test} stressclient segmentworker segmenthelper orvscenario)
endforeach()

# The other tests that run threads or processes against each other. The
# ThreadSanitizer stage of scripts/test.sh builds concurrency-tests and runs
# this label.
add_custom_target(concurrency-tests)
foreach(test tst_stress tst_crashrecovery tst_discoverydata tst_orvdiscovery tst_update
             tst_updatethread)
  if(TEST ${test})
    set_property(TEST ${test} APPEND PROPERTY LABELS concurrency)
    add_dependencies(concurrency-tests ${test})
    # ThreadSanitizer slows whole-table copies and thread switches by up to
    # a hundred times; the bound is for hangs, not speed.
    get_test_property(${test} TIMEOUT timeout)
    if(timeout LESS 600)
      set_tests_properties(${test} PROPERTIES TIMEOUT 600)
    endif()
  endif()
endforeach()

# The fuzz targets (libFuzzer, so clang only): the definition loader, and the
# lookups and answer documents. Each compiles the sources it tests itself,
# instrumented for coverage. scripts/test.sh builds them in a tree of its own
# and runs each for half a minute; see tests/README.md for longer runs.
option(FAUXPRINT_BUILD_FUZZ "Build the fuzz targets (clang)" OFF)
if(FAUXPRINT_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FAUXPRINT_BUILD_FUZZ needs clang (libFuzzer)")
  endif()
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  foreach(target definitions/definitions service/documents)
    get_filename_component(folder ${target} DIRECTORY)
    get_filename_component(target ${target} NAME)
    add_executable(fuzz_${target} ${PROJECT_SOURCE_DIR}/fuzz/fuzz_${target}.cpp
      ${PROJECT_SOURCE_DIR}/library/${folder}/${target}.cpp
      ${PROJECT_SOURCE_DIR}/library/shared/fieldtext.cpp
      ${PROJECT_SOURCE_DIR}/library/harness/hostenvironment.cpp)
    target_include_directories(fuzz_${target} PRIVATE ${PROJECT_SOURCE_DIR}/library/${folder}
      ${PROJECT_SOURCE_DIR}/library/include/fauxprint ${PROJECT_SOURCE_DIR}/library/shared
      ${PROJECT_SOURCE_DIR}/library/harness ${PROJECT_BINARY_DIR}/include)
    target_link_libraries(fuzz_${target} PRIVATE Qt5::Core)
    target_compile_options(fuzz_${target} PRIVATE ${fuzz_flags} -fno-omit-frame-pointer)
    target_link_options(fuzz_${target} PRIVATE ${fuzz_flags})
    set_target_properties(fuzz_${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    fauxprint_setup_target(fuzz_${target})
  endforeach()
endif()

# Tests that examine the build itself or load the library into a host that is
# not instrumented: the export list (sanitizers add symbols of their own), the
# installed-client build, the Debian packages, the manual pages and the
# completion, the Node.js hosts and the Node.js harness. The sanitizer stages
# of scripts/test.sh leave them to the plain build.
foreach(test tst_exports install_check package_contents manpages completion tst_nodehosts
        node_harness)
  if(TEST ${test})
    set_property(TEST ${test} APPEND PROPERTY LABELS plainbuild)
  endif()
endforeach()

# Qt's offscreen platform leaks a few objects at start (tests/lsan.supp). The
# suppression can only match with whole allocation stacks, which the fast
# unwinder cannot walk through Qt's frames; the setting only means something
# to an AddressSanitizer build.
foreach(test tst_mainwindow tst_windowfollow)
  if(TEST ${test})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ASAN_OPTIONS=fast_unwind_on_malloc=0)
  endif()
endforeach()
if(TARGET tst_creentry)
  add_dependencies(concurrency-tests tst_creentry fauxprint-ctl)
endif()
if(TARGET tst_restart)
  add_dependencies(concurrency-tests tst_restart)
endif()
add_dependencies(concurrency-tests segmentdirrun)
