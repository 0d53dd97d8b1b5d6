#!/usr/bin/env bash
# Builds the Debian packages libfauxprint1, libfauxprint-dev, fauxprint-tools
# and fauxprint-panel (<name>_<version>_<arch>.deb) from a release build in
# build-package/, with the compiler and linker flags Debian's own packages
# get from dpkg-buildflags (hardening included), and prints their paths.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DFAUXPRINT_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags" \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build build-package
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >cpack.log 2>&1) || { cat build-package/cpack.log; exit 1; }
ls "$PWD"/build-package/*.deb
