#!/usr/bin/env bash
# Runs tests of the build tree N times in a row and counts the runs that
# failed, to find a test that fails now and then before users' pipelines do.
#   scripts/repeat.sh N [ctest arguments]
#   scripts/repeat.sh 10                      the whole suite ten times
#   scripts/repeat.sh 20 -R node_harness      one test twenty times
# The tree is build/ unless BUILD_DIR names another; it must be built.
# Exit status 0 only when every run passed.
set -uo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/repeat.sh N [ctest arguments]" >&2
  exit 2
fi
runs=$1
shift
dir=${BUILD_DIR:-build}
log=$(mktemp -d)
failed=0
for i in $(seq 1 "$runs"); do
  if ctest --test-dir "$dir" --output-on-failure "$@" >"$log/run-$i.log" 2>&1; then
    echo "run $i: passed"
  else
    failed=$((failed + 1))
    echo "run $i: FAILED ($(grep -E '^\s+[0-9]+ - ' "$log/run-$i.log" | sed 's/^ *//' | tr '\n' ' '))"
    cp "$log/run-$i.log" "$dir/repeat-run-$i.log"
  fi
done
rm -rf "$log"
echo "$((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
