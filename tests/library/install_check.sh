#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds clients against it
# through find_package and through pkg-config, then runs them. The programs
# go to bin/, the installed probe finds the library without help, and so
# does a C client linked with the run path the README shows.
# Usage: install_check.sh <build dir> <scratch dir> <release> <library version>
set -euo pipefail
build=$1
scratch=$2
release=$3
library_version=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$here/../fixtures/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
library=$(find "$prefix" -name libfauxprint.so.1)
libdir=$(dirname "$library")
LD_LIBRARY_PATH=$libdir "$scratch/consumer/client-c"
LD_LIBRARY_PATH=$libdir "$scratch/consumer/client-cxx"

# A plain C client from the prefix through pkg-config, the way the README
# shows it: no Qt flags, and the library found at run time through the run
# path the client was linked with, not through the environment.
pc=$(find "$prefix" -name fauxprint.pc)
export PKG_CONFIG_PATH=$(dirname "$pc")
if pkg-config --cflags --libs fauxprint | grep -i qt; then
  echo "fauxprint.pc hands a C client Qt's flags"; exit 1
fi
pkg-config --cflags fauxprint-qt | grep -q QtCore || { echo "fauxprint-qt.pc lacks Qt Core"; exit 1; }
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$scratch/client-pc" "$here/../fixtures/consumer/client.c" \
   $(pkg-config --cflags --libs fauxprint) -Wl,-rpath,"$(pkg-config --variable=libdir fauxprint)"
env -u LD_LIBRARY_PATH "$scratch/client-pc"
readelf -d "$library" | grep -q 'SONAME.*\[libfauxprint\.so\.1\]'

for program in fauxprint-probe fauxprint-panel fauxprint-ctl; do
  [ -x "$prefix/bin/$program" ] || { echo "$program is not in bin/"; exit 1; }
done
if find "$prefix/lib"* -type f -executable -name 'fauxprint-*' | grep .; then
  echo "programs under lib/"; exit 1
fi
# Its search path leads from bin/ to the library directory, and nothing else.
runpath=$(readelf -d "$prefix/bin/fauxprint-probe" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "\$ORIGIN/../${libdir#"$prefix"/}" ] || { echo "probe RUNPATH: $runpath"; exit 1; }
version=$(env -u LD_LIBRARY_PATH "$prefix/bin/fauxprint-probe" --version)
[ "$version" = "fauxprint-probe $release" ] || { echo "$version"; exit 1; }
[ "$(pkg-config --modversion fauxprint)" = "$library_version" ] || { pkg-config --modversion fauxprint; exit 1; }
version=$(env -u DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/fauxprint-panel" --version)
[ "$version" = "fauxprint-panel $release" ] || { echo "$version"; exit 1; }
# The manual pages and the completion are installed; the Debian packages'
# copyright and changelog are not.
for file in share/man/man1/fauxprint-ctl.1.gz share/man/man1/fauxprint-probe.1.gz \
    share/man/man1/fauxprint-panel.1.gz share/man/man3/libfauxprint.3.gz \
    share/bash-completion/completions/fauxprint-ctl; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
[ ! -d "$prefix/share/doc" ] || { echo "share/doc installed: $(ls "$prefix/share/doc")"; exit 1; }
echo "install check passed"
