#!/usr/bin/env bash
# Sets everything up, builds everything (tests and benchmarks included), and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DBUILD_TESTING=ON -DFAUXPRINT_BUILD_BENCH=ON
# The Node.js hosts' modules, exactly as locked (the harness package in node/
# needs none of its own, and runs the koffi host in its README example).
# node-gyp would download the headers for the ffi-napi add-on; point it at
# the running Node's own.
node_prefix=$(node -p 'require("path").resolve(process.execPath, "..", "..")')
if [ -z "${npm_config_nodedir:-}" ] && [ -f "$node_prefix/include/node/node_api.h" ]; then
  export npm_config_nodedir=$node_prefix
fi
(cd examples/node && npm ci --no-audit --no-fund)
ctest --test-dir build --output-on-failure -j2

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# tests that race threads and processes under ThreadSanitizer, each in a tree
# of its own. A report ends the process that made it, so its test fails. The
# tests labelled plainbuild check the plain build itself or load the library
# into an uninstrumented host; they ran above.
sanitized_tree() {
  local dir=$1 flags=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFAUXPRINT_BUILD_BENCH=OFF \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" "$@" >/dev/null
}
sanitized_tree build-asan "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake --build build-asan
UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  ctest --test-dir build-asan --output-on-failure -j2 -LE plainbuild

sanitized_tree build-tsan "-fsanitize=thread -fno-omit-frame-pointer" -DFAUXPRINT_BUILD_PANEL=OFF
cmake --build build-tsan --target concurrency-tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j2 -L concurrency -LE plainbuild

# The fuzz targets under libFuzzer for half a minute each: the definition
# loader from its seed corpus, the lookups and answer documents from nothing.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFAUXPRINT_BUILD_FUZZ=ON -DFAUXPRINT_BUILD_BENCH=OFF -DFAUXPRINT_BUILD_PANEL=OFF >/dev/null
cmake --build build-fuzz --target fuzz_definitions fuzz_documents
python3 fuzz/make_corpus.py build-fuzz/seeds
for target in definitions documents; do
  mkdir -p build-fuzz/corpus-$target
  seeds=()
  [ $target = definitions ] && seeds=(build-fuzz/seeds)
  if ! build-fuzz/fuzz/fuzz_$target -max_total_time=30 -timeout=20 \
      -artifact_prefix=build-fuzz/$target- build-fuzz/corpus-$target "${seeds[@]}" \
      >build-fuzz/fuzz-$target.log 2>&1; then
    tail -n 60 build-fuzz/fuzz-$target.log
    echo "fuzz_$target: finding; the input is in build-fuzz/ ($target-crash-*, -timeout-*, -oom-*)"
    exit 1
  fi
  echo "fuzz_$target: $(grep '^Done' build-fuzz/fuzz-$target.log)"
done
