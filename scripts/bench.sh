#!/usr/bin/env bash
# Builds and runs every benchmark (build/bench/*), each with a TMPDIR of
# its own so that its shared-memory segment meets no running simulator.
# Arguments go to every benchmark, e.g. --benchmark_filter=snapshot.
# The tree is build/ unless BUILD_DIR names another: a tree configured
# already keeps its generator and build type (the figures are only worth
# comparing from RelWithDebInfo or Release), a new one is RelWithDebInfo.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
if [ -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DFAUXPRINT_BUILD_BENCH=ON >/dev/null
  cmake --build "$dir"
else
  scripts/build.sh "$dir" -DFAUXPRINT_BUILD_BENCH=ON
fi
echo "== build type: $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")"
status=0
for bench in "$dir"/bench/*; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  tmp=$(mktemp -d)
  TMPDIR=$tmp "$bench" "$@" || status=1
  rm -rf "$tmp"
done
exit $status
