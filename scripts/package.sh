#!/usr/bin/env bash
# Builds the Debian package fauxprint_<version>_<arch>.deb from a release
# build of the library and the three programs in build-package/, and prints
# its path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DFAUXPRINT_BUILD_BENCH=OFF >/dev/null
cmake --build build-package
(cd build-package && cpack -G DEB >cpack.log 2>&1) || { cat build-package/cpack.log; exit 1; }
ls "$PWD"/build-package/fauxprint_*.deb
