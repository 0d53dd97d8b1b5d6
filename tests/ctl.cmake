# fauxprint-ctl runs as a child process of the tests, against a segment that
# the test creates in its own TMPDIR.
fauxprint_add_test(tst_ctl SOURCES tst_ctl.cpp ctlrun.h
  LIBRARIES fauxprint-definitions fauxprint-table)
target_compile_definitions(tst_ctl PRIVATE
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>"
  FAUXPRINT_VERSION="${PROJECT_VERSION}"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
add_dependencies(tst_ctl fauxprint-ctl)

# The same with the library running update cycles in a small host process.
add_executable(tst_ctl_simhost tst_ctl_simhost.cpp)
target_link_libraries(tst_ctl_simhost PRIVATE fauxprint)
set_target_properties(tst_ctl_simhost PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
fauxprint_setup_target(tst_ctl_simhost)
fauxprint_add_test(tst_ctl_live SOURCES tst_ctl_live.cpp ctlrun.h LIBRARIES fauxprint-table TIMEOUT 300)
fauxprint_use_simhost(tst_ctl_live)

# Segments of other sizes, left behind by a killed process, or edited by
# another process while the tool works.
fauxprint_add_test(tst_ctl_segment SOURCES tst_ctl_segment.cpp ctlrun.h
  LIBRARIES fauxprint-table Threads::Threads)
target_compile_definitions(tst_ctl_segment PRIVATE
  FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>"
  SEGMENT_HELPER="$<TARGET_FILE:segmenthelper>"
  CTL_SIMHOST="$<TARGET_FILE:tst_ctl_simhost>"
  EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
add_dependencies(tst_ctl_segment fauxprint-ctl segmenthelper tst_ctl_simhost)

# The test-harness commands (journal, cycles, faults) against the same host.
fauxprint_add_test(tst_ctl_control SOURCES tst_ctl_control.cpp ctlrun.h LIBRARIES fauxprint-table
  TIMEOUT 300)
fauxprint_use_simhost(tst_ctl_control)

# The clock, waits that end with the simulator, the journal file and the
# session, each case with a host of its own.
fauxprint_add_test(tst_ctl_clock SOURCES tst_ctl_clock.cpp simscenario.h ctlrun.h segmentdir.h
  LIBRARIES fauxprint-table TIMEOUT 300)
fauxprint_use_simhost(tst_ctl_clock)

# What tells a developer why a request went unanswered: near misses, verify,
# and faults narrowed to one kind of answer or held for a time.
fauxprint_add_test(tst_ctl_diagnosis SOURCES tst_ctl_diagnosis.cpp ctlrun.h simscenario.h
  segmentdir.h LIBRARIES fauxprint-table TIMEOUT 300)
fauxprint_use_simhost(tst_ctl_diagnosis)

# The journal across the simulator's life: followers, counts, delays and
# faults that go with their printer.
fauxprint_add_test(tst_journalfollow SOURCES tst_journalfollow.cpp simscenario.h ctlrun.h
  segmentdir.h LIBRARIES fauxprint-table TIMEOUT 300)
fauxprint_use_simhost(tst_journalfollow)

# Other users' segments, semaphores and log files in a shared TMPDIR, through
# the host and the tool. The cases with another user's objects need root.
fauxprint_add_test(tst_ownership SOURCES tst_ownership.cpp ctlrun.h segmentdir.h plantedobject.h
  LIBRARIES fauxprint-table TIMEOUT 300)
fauxprint_use_simhost(tst_ownership)

# One simulator per TMPDIR: the owner record, a second host refused, keys of
# two directories that meet, and a run that ended kept for its readers.
fauxprint_add_test(tst_isolation SOURCES tst_isolation.cpp ctlrun.h segmentdir.h simscenario.h
  LIBRARIES fauxprint-table TIMEOUT 300)
fauxprint_use_simhost(tst_isolation)
