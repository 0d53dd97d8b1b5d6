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

fauxprint_add_test(tst_orvdiscovery SOURCES tst_orvdiscovery.cpp segmentdir.h LIBRARIES fauxprint-table)
target_compile_definitions(tst_orvdiscovery PRIVATE
  ORV_SCENARIO="$<TARGET_FILE:orvscenario>" SEGMENT_HELPER="$<TARGET_FILE:segmenthelper>")
add_dependencies(tst_orvdiscovery orvscenario segmenthelper)

# Only the interface leaves the library.
fauxprint_add_test(tst_exports SOURCES tst_exports.cpp)
target_compile_definitions(tst_exports PRIVATE LIBRARY_FILE="$<TARGET_FILE:fauxprint>")
add_dependencies(tst_exports fauxprint)

# The public header is C.
add_executable(tst_cheader cheader.c)
target_link_libraries(tst_cheader PRIVATE fauxprint)
target_compile_definitions(tst_cheader PRIVATE PROJECT_MAJOR=${PROJECT_VERSION_MAJOR}
  PROJECT_MINOR=${PROJECT_VERSION_MINOR} PROJECT_PATCH=${PROJECT_VERSION_PATCH})
set_target_properties(tst_cheader PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
target_compile_options(tst_cheader PRIVATE -Wall -Wextra -Wpedantic -Werror)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tmp/tst_cheader)
add_test(NAME tst_cheader COMMAND tst_cheader)
set_tests_properties(tst_cheader PROPERTIES TIMEOUT 60
  ENVIRONMENT "TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/tmp/tst_cheader")

# Clients build against the installed library with find_package and pkg-config.
add_test(NAME install_check COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install_check.sh
  ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/install-check)
set_tests_properties(install_check PROPERTIES TIMEOUT 300 LABELS install)

# The Debian packages: their files, computed dependencies and lintian. Exit
# status 77 when lintian is not installed.
add_test(NAME package_contents COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package_contents.sh
  ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/package-contents ${PROJECT_VERSION})
set_tests_properties(package_contents PROPERTIES TIMEOUT 300 LABELS install SKIP_RETURN_CODE 77)

# The manual pages against the programs' --help and the header, and the
# completion of fauxprint-ctl driven as bash drives it.
if(TARGET helpdocs)
  set(panel)
  if(TARGET fauxprint-panel)
    set(panel $<TARGET_FILE:fauxprint-panel>)
  endif()
  add_test(NAME manpages COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/manpages.sh
    ${PROJECT_BINARY_DIR}/man ${PROJECT_SOURCE_DIR} $<TARGET_FILE:fauxprint-ctl>
    $<TARGET_FILE:fauxprint-probe> ${panel})
  add_test(NAME completion COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/completion.sh
    ${PROJECT_BINARY_DIR}/man/completion/fauxprint-ctl $<TARGET_FILE:fauxprint-ctl>)
  set_tests_properties(manpages completion PROPERTIES TIMEOUT 120 LABELS install)
endif()
