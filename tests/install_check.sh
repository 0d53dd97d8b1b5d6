#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds clients against it
# through find_package and through pkg-config, then runs them.
# Usage: install_check.sh <build dir> <scratch dir>
set -euo pipefail
build=$1
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$here/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
LD_LIBRARY_PATH=$prefix/lib "$scratch/consumer/client-c"
LD_LIBRARY_PATH=$prefix/lib "$scratch/consumer/client-cxx"

pc=$(find "$prefix" -name fauxprint.pc)
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$scratch/client-pc" "$here/consumer/client.c" \
   $(pkg-config --cflags --libs fauxprint)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir fauxprint) "$scratch/client-pc"
readelf -d "$prefix"/lib*/libfauxprint.so.1 | grep -q 'SONAME.*\[libfauxprint\.so\.1\]'
echo "install check passed"
