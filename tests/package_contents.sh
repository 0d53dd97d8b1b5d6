#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks, with dpkg-deb, its
# name, where every file goes and the dependencies dpkg-shlibdeps found.
# Installing it in a fresh system is scripts/package-check.sh.
# Usage: package_contents.sh <build dir> <scratch dir> <version>
set -euo pipefail
build=$1 scratch=$2 version=$3
rm -rf "$scratch"
mkdir -p "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$scratch/fauxprint_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$scratch"; echo "no $deb"; exit 1; }
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)

fail() { echo "$*"; exit 1; }
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./||; s|/$||')
for expected in usr/bin/fauxprint-probe usr/bin/fauxprint-panel usr/bin/fauxprint-ctl \
    "$libdir/libfauxprint.so.$version" "$libdir/libfauxprint.so.1" "$libdir/libfauxprint.so" \
    usr/include/fauxprint/fauxprint.h "$libdir/pkgconfig/fauxprint.pc" \
    "$libdir/cmake/fauxprint/fauxprintConfig.cmake" \
    "$libdir/cmake/fauxprint/fauxprintTargets.cmake"; do
  grep -qxF "$expected" <<<"$files" || fail "missing: $expected"
done
# Nothing anywhere else: no lib/ outside the multiarch directory, no /usr/local.
stray=$(grep -vE "^(usr|usr/bin|usr/include|usr/lib)$|^(usr/bin|usr/include/fauxprint|$libdir)(/|$)" \
  <<<"$files" || true)
[ -z "$stray" ] || fail "files outside bin/, include/fauxprint/ and $libdir: $stray"

depends=$(dpkg-deb -f "$deb" Depends)
# One alternative a line, the package name alone.
names=$(sed 's/ *[,|] */\n/g' <<<"$depends" | sed 's/ .*//')
for package in libc6 libstdc++6 libqt5core5a libqt5widgets5; do
  grep -qxF "$package" <<<"$names" || fail "Depends lacks $package: $depends"
done
! grep -qxF fauxprint <<<"$names" || fail "depends on itself: $depends"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs | grep -qx "libfauxprint 1 fauxprint (>= $version)" \
  || fail "shlibs: $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs)"
echo "package contents check passed: $(basename "$deb")"
