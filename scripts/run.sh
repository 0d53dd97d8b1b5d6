#!/usr/bin/env bash
# Sets everything up, builds, and starts the console client on the example
# printers in build/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
mkdir -p build/run
cp examples/printers.xml build/run/printers.xml
cd build/run
exec ../bin/fauxprint-probe
