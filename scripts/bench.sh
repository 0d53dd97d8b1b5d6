#!/usr/bin/env bash
# Builds and runs every benchmark (build/bench/*), each with a TMPDIR of
# its own so that its shared-memory segment meets no running simulator.
# Arguments go to every benchmark, e.g. --benchmark_filter=snapshot.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build -DFAUXPRINT_BUILD_BENCH=ON
status=0
for bench in build/bench/*; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  tmp=$(mktemp -d)
  TMPDIR=$tmp "$bench" "$@" || status=1
  rm -rf "$tmp"
done
exit $status
