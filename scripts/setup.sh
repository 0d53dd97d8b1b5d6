#!/usr/bin/env bash
# Installs what fauxprint needs on Debian 12, and nothing that is already
# there. Runs apt-get as root, or through sudo.
#   setup.sh          everything: build, run, test, benchmark, fuzz, package
#   setup.sh run      only what building and running the programs needs
#   setup.sh package  that and what building the Debian package needs
set -euo pipefail

mode=${1:-all}
# Building and running the library and the three programs.
packages=(g++ cmake ninja-build qtbase5-dev)
# The Debian package: dpkg-shlibdeps computes its dependencies, and CPack
# finds the binaries to give it with file.
[ "$mode" = run ] || packages+=(dpkg-dev file)
if [ "$mode" = all ]; then
  packages+=(
    make pkg-config ca-certificates
    # benchmarks
    libbenchmark-dev
    # tests; TypeScript checks the Node.js package's declarations, lintian
    # the Debian packages, pytest and mypy the Python package
    python3 node-typescript lintian python3-pytest mypy
    # the control window's picture under a real X server
    xvfb xauth
    # the fuzz target: clang with libFuzzer (GCC's sanitizers come with g++)
    clang libclang-rt-14-dev
  )
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "$mode" = all ]; then
  # Node.js hosts: any Node from 18 on will do; keep one that is already there.
  # The ffi-napi add-on compiles (python3, make, g++) against the running Node's
  # own headers, which Debian's Node keeps in libnode-dev.
  if ! command -v node >/dev/null 2>&1; then
    missing+=(nodejs libnode-dev)
  elif dpkg-query -W -f='${Version}' nodejs 2>/dev/null | grep -q dfsg &&
       [ ! -f /usr/include/node/node_api.h ]; then
    missing+=(libnode-dev)
  fi
  if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
