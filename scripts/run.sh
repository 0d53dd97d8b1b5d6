#!/usr/bin/env bash
# Installs what running needs, builds the library and the three programs
# (no tests, no benchmarks), and starts the console client on the example
# printers in build/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
scripts/build.sh build -DBUILD_TESTING=OFF -DFAUXPRINT_BUILD_BENCH=OFF
mkdir -p build/run
cp examples/printers.xml build/run/printers.xml
cd build/run
exec ../bin/fauxprint-probe
