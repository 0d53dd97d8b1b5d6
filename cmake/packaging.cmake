# The Debian package: everything that cmake --install writes, under /usr.
# cpack -G DEB in the build tree writes fauxprint_<version>_<arch>.deb; its
# dependencies come from dpkg-shlibdeps (package dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fauxprint)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "fauxprint")
set(CPACK_PACKAGE_CONTACT "fauxprint developers <fauxprint@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Printer discovery simulator")
set(CPACK_PACKAGE_DESCRIPTION "libfauxprint answers printer discovery, information \
and log-file requests from a table of simulated printers; fauxprint-probe drives it \
from a terminal, and fauxprint-panel and fauxprint-ctl edit the printers of a running \
simulator. With the C header, a CMake package and a pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Clients built against 1.x run with any later 1.x: the soname holds.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
