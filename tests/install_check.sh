#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds clients against it
# through find_package and through pkg-config, then runs them. The programs
# go to bin/, and the installed probe finds the library without help.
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
library=$(find "$prefix" -name libfauxprint.so.1)
libdir=$(dirname "$library")
LD_LIBRARY_PATH=$libdir "$scratch/consumer/client-c"
LD_LIBRARY_PATH=$libdir "$scratch/consumer/client-cxx"

pc=$(find "$prefix" -name fauxprint.pc)
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$scratch/client-pc" "$here/consumer/client.c" \
   $(pkg-config --cflags --libs fauxprint)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir fauxprint) "$scratch/client-pc"
readelf -d "$library" | grep -q 'SONAME.*\[libfauxprint\.so\.1\]'

for program in fauxprint-probe fauxprint-panel fauxprint-ctl; do
  [ -x "$prefix/bin/$program" ] || { echo "$program is not in bin/"; exit 1; }
done
if find "$prefix/lib"* -type f -name 'fauxprint-*' | grep .; then
  echo "programs under lib/"; exit 1
fi
# Its search path leads from bin/ to the library directory, and nothing else.
runpath=$(readelf -d "$prefix/bin/fauxprint-probe" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "\$ORIGIN/../${libdir#"$prefix"/}" ] || { echo "probe RUNPATH: $runpath"; exit 1; }
version=$(env -u LD_LIBRARY_PATH "$prefix/bin/fauxprint-probe" --version)
[ "$version" = "fauxprint-probe $(pkg-config --modversion fauxprint)" ] || { echo "$version"; exit 1; }
version=$(env -u DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/fauxprint-panel" --version)
[ "$version" = "fauxprint-panel $(pkg-config --modversion fauxprint)" ] || { echo "$version"; exit 1; }
echo "install check passed"
