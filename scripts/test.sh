#!/usr/bin/env bash
# Sets everything up, builds everything (tests and benchmarks included), and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# What each step took, to keep an eye on the whole run's length.
mark=$SECONDS
took() {
  echo "test.sh: $1 took $((SECONDS - mark)) s"
  mark=$SECONDS
}
scripts/setup.sh
took setup
# Each stage is a preset of CMakePresets.json: `cmake --preset tsan &&
# cmake --build --preset tsan && ctest --preset tsan` reproduces one alone.
stage() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  took "building $1"
}
stage default
# The Node.js hosts' modules, exactly as locked (the harness package in node/
# needs none of its own, and runs the koffi host in its README example).
# node-gyp would download the headers for the ffi-napi add-on; point it at
# the running Node's own.
node_prefix=$(node -p 'require("path").resolve(process.execPath, "..", "..")')
if [ -z "${npm_config_nodedir:-}" ] && [ -f "$node_prefix/include/node/node_api.h" ]; then
  export npm_config_nodedir=$node_prefix
fi
(cd examples/node && npm ci --no-audit --no-fund)
# The test runners' suites (Jest, Vitest, Mocha), locked as well.
(cd examples/runners && npm ci --no-audit --no-fund)
took "the Node.js hosts' modules"
ctest --preset default
took "testing default"

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# tests that race threads and processes under ThreadSanitizer, each in a tree
# of its own. A report ends the process that made it, so its test fails. The
# tests labelled plainbuild check the plain build itself or load the library
# into an uninstrumented host; they ran above.
stage asan
ctest --preset asan
took "testing asan"
stage tsan
ctest --preset tsan
took "testing tsan"

# The fuzz targets under libFuzzer for half a minute each: the definition
# loader from its seed corpus, the lookups and answer documents from nothing.
# The two run side by side, one a core.
stage fuzz
python3 fuzz/make_corpus.py build-fuzz/seeds
fuzz() {
  local target=$1 seeds=()
  mkdir -p build-fuzz/corpus-$target
  [ $target = definitions ] && seeds=(build-fuzz/seeds)
  build-fuzz/fuzz/fuzz_$target -max_total_time=30 -timeout=20 \
    -artifact_prefix=build-fuzz/$target- build-fuzz/corpus-$target "${seeds[@]}" \
    >build-fuzz/fuzz-$target.log 2>&1
}
fuzz definitions & definitions=$!
fuzz documents & documents=$!
found=0
for target in definitions documents; do
  if wait "${!target}"; then
    echo "fuzz_$target: $(grep '^Done' build-fuzz/fuzz-$target.log)"
  else
    tail -n 60 build-fuzz/fuzz-$target.log
    echo "fuzz_$target: finding; the input is in build-fuzz/ ($target-crash-*, -timeout-*, -oom-*)"
    found=1
  fi
done
[ $found = 0 ] || exit 1
took fuzzing
echo "test.sh: every stage passed in $SECONDS s"

