# Hosts of the library other than the C++ ones. Both tests read the same
# printers.xml, the one the Node.js example hosts are checked against.
set(hosts_fixture ${CMAKE_CURRENT_SOURCE_DIR}/data/hosts/printers.xml)

# A plain C99 host, end to end (tst_cheader checks the exact C types). The C
# hosts load the library themselves, so segmentdirrun gives them a SegmentDir
# as TMPDIR.
add_executable(tst_chost tst_chost.c)
target_compile_definitions(tst_chost PRIVATE FAUXPRINT_HOSTS_FIXTURE="${hosts_fixture}")
target_link_libraries(tst_chost PRIVATE fauxprint Threads::Threads)
set_target_properties(tst_chost PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
fauxprint_setup_target(tst_chost)
target_compile_options(tst_chost PRIVATE -pedantic-errors)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tmp/tst_chost)
add_test(NAME tst_chost COMMAND segmentdirrun $<TARGET_FILE:tst_chost>)
set_tests_properties(tst_chost PROPERTIES
  ENVIRONMENT "TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/tmp/tst_chost"
  TIMEOUT 60 LABELS hosts)

# The Node.js examples under Node. Their modules come from `npm ci` in
# examples/node (scripts/test.sh runs it); without them the test fails and
# says so.
fauxprint_add_test(tst_nodehosts SOURCES tst_nodehosts.cpp segmentdir.h LIBRARIES fauxprint-table
  TIMEOUT 150 LABELS hosts)
target_compile_definitions(tst_nodehosts PRIVATE
  FAUXPRINT_NODE_EXAMPLES="${PROJECT_SOURCE_DIR}/examples/node"
  FAUXPRINT_LIBRARY_FILE="$<TARGET_SONAME_FILE:fauxprint>"
  FAUXPRINT_HOSTS_FIXTURE="${hosts_fixture}"
  FAUXPRINT_NODE_REENTRY="${CMAKE_CURRENT_SOURCE_DIR}/nodereentry.js"
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>")
add_dependencies(tst_nodehosts fauxprint fauxprint-ctl)

# C hosts whose callbacks call back into the library, or that end while a
# callback is still running: each mode is a process of its own.
add_executable(tst_creentry tst_creentry.c)
target_compile_definitions(tst_creentry PRIVATE FAUXPRINT_HOSTS_FIXTURE="${hosts_fixture}"
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>")
target_link_libraries(tst_creentry PRIVATE fauxprint Threads::Threads)
set_target_properties(tst_creentry PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
fauxprint_setup_target(tst_creentry)
add_dependencies(tst_creentry fauxprint-ctl)
foreach(mode reentry exit-blocked exit-in-callback huge-request)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tmp/tst_creentry_${mode})
  add_test(NAME tst_creentry_${mode} COMMAND segmentdirrun $<TARGET_FILE:tst_creentry> ${mode})
  set_tests_properties(tst_creentry_${mode} PROPERTIES
    ENVIRONMENT "TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/tmp/tst_creentry_${mode}"
    TIMEOUT 60 LABELS "hosts;concurrency")
endforeach()
# Caps its address space, which the sanitizers' shadow memory cannot live with.
set_tests_properties(tst_creentry_huge-request PROPERTIES LABELS "hosts;plainbuild")

# The Node.js test harness package (node/) under `node --test`, against this
# build's control tool, with the console client and the koffi example host
# (from the same `npm ci`) as hosts. Each scenario makes a TMPDIR of its own
# below this test's.
find_program(FAUXPRINT_NODE node)
if(NOT FAUXPRINT_NODE)
  set(FAUXPRINT_NODE node)
endif()
fauxprint_register_test(node_harness ${FAUXPRINT_NODE} ARGS --test
  ENVIRONMENT "FAUXPRINT_CTL=$<TARGET_FILE:fauxprint-ctl>"
  "FAUXPRINT_PROBE=$<TARGET_FILE:fauxprint-probe>"
  "FAUXPRINT_LIBRARY=$<TARGET_SONAME_FILE:fauxprint>"
  TIMEOUT 300 LABELS hosts)
set_tests_properties(node_harness PROPERTIES WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/node)

# A C host that starts and stops the library many times in one process.
add_executable(tst_restart tst_restart.c)
target_compile_definitions(tst_restart PRIVATE FAUXPRINT_HOSTS_FIXTURE="${hosts_fixture}"
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>")
target_link_libraries(tst_restart PRIVATE fauxprint Threads::Threads)
set_target_properties(tst_restart PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
fauxprint_setup_target(tst_restart)
add_dependencies(tst_restart fauxprint-ctl)
# ThreadSanitizer makes a round about twenty times slower: its stage runs
# a quarter of the rounds, so that CI stays short.
set(restart_rounds 1000)
if(CMAKE_C_FLAGS MATCHES "sanitize=thread")
  set(restart_rounds 250)
endif()
foreach(mode rounds restart)
  set(arguments ${mode})
  if(mode STREQUAL rounds)
    list(APPEND arguments ${restart_rounds})
  endif()
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tmp/tst_restart_${mode})
  add_test(NAME tst_restart_${mode} COMMAND segmentdirrun $<TARGET_FILE:tst_restart> ${arguments})
  set_tests_properties(tst_restart_${mode} PROPERTIES
    ENVIRONMENT "TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/tmp/tst_restart_${mode};FAUXPRINT_QUIET=1;FAUXPRINT_DELAYS=0.001,0.001"
    TIMEOUT 300 LABELS "hosts;concurrency")
endforeach()
