# The Debian packages, one per install component, as Debian splits a library
# and its programs. cpack -G DEB in a build tree writes them all:
#   libfauxprint1     the library                      (component runtime)
#   libfauxprint-dev  headers, .so link, CMake package,
#                     pkg-config files, libfauxprint(3) (component dev)
#   fauxprint-tools   fauxprint-probe, fauxprint-ctl,
#                     their pages, the completion      (component tools)
#   fauxprint-panel   the window and its page          (component panel)
# dpkg-shlibdeps computes what each needs from outside; the packages of this
# source depend on each other at exactly this version.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
if(FAUXPRINT_BUILD_PANEL)
  list(APPEND CPACK_COMPONENTS_ALL panel)
endif()
set(CPACK_PACKAGE_NAME fauxprint)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR fauxprint)
set(CPACK_PACKAGE_CONTACT
  "fauxprint maintainers <maintainers@users.noreply.c-seed-5ff9deec.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE fauxprint)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs of fauxprint-tools need libfauxprint.so.1, which is in
# another package: dpkg-shlibdeps finds it in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# fauxprint_package(<component> <package> <section> <summary> <lines>...)
# The description is the summary, a paragraph common to all, and the lines.
set(common_description
  "libfauxprint answers printer discovery, information and log-file requests\n"
  "from a table of simulated printers that other processes edit while it\n"
  "runs. It stands in for a discovery service while a client is developed\n"
  "or tested.\n\n")
function(fauxprint_package component name section summary)
  string(TOUPPER ${component} c)
  string(JOIN "" text ${summary} "\n" ${common_description} ${ARGN})
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${text}" PARENT_SCOPE)
  # Every package carries the copyright and the Debian changelog; only the
  # packages install them.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

set(runtime_package libfauxprint${FAUXPRINT_ABI_MAJOR})
fauxprint_package(runtime ${runtime_package} libs "printer discovery simulator, library"
  "This package holds the shared library.")
# The library's dependencies come from dpkg-shlibdeps as well, but from a run
# at cpack time (packagedepends.cmake.in): CPack's own run would add
# maintainer scripts that call ldconfig, which dpkg's trigger does instead.
# The shlibs entry is what CPack would write: every 1.x keeps the soname.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs
  "libfauxprint ${FAUXPRINT_ABI_MAJOR} ${runtime_package} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/debian/packagedepends.cmake
  INPUT ${PROJECT_SOURCE_DIR}/cmake/debian/packagedepends.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/packagedepends.cmake)

fauxprint_package(dev libfauxprint-dev libdevel
  "printer discovery simulator, development files"
  "This package holds the C header, the headers of the exported C++\n"
  "classes, the CMake package, the pkg-config files fauxprint (the C\n"
  "interface, no Qt) and fauxprint-qt (the classes), and libfauxprint(3).")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
# The classes' headers include Qt 5 Core's, and the CMake package finds it.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qtbase5-dev (>= 5.15)")

fauxprint_package(tools fauxprint-tools devel
  "printer discovery simulator, console client and control tool"
  "fauxprint-probe drives the library from a terminal; fauxprint-ctl\n"
  "changes the printers of a running simulator from scripts, with a\n"
  "journal of requests, forced cycles and faults for tests. Neither needs\n"
  "a display or Qt's GUI libraries.")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

fauxprint_package(panel fauxprint-panel devel
  "printer discovery simulator, control window"
  "fauxprint-panel lists, creates, changes, deletes and announces again the\n"
  "printers of a running simulator (Qt Widgets).")

# The Debian changelog, compressed as dpkg wants it.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
          > ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
add_custom_target(debian-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)

include(CPack)
