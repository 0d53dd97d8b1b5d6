#!/usr/bin/env bash
# Builds the Debian packages from the build tree and checks, with dpkg-deb,
# each one's files, the dependencies dpkg-shlibdeps found, the library's
# shlibs and trigger, and then runs lintian on all of them: no error and no
# warning. Installing them in a fresh system is scripts/package-check.sh.
# Usage: package_contents.sh <build dir> <scratch dir> <release> <library version>
set -euo pipefail
build=$1 scratch=$2 version=$3 library_version=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
mkdir -p "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
libdir=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
man=usr/share/man
status=0
fail() { echo "$*"; status=1; }
# matches A B...: whether A, as a file or a pattern, matches one of B...
matches() {
  local a=$1 b
  shift
  for b; do
    # shellcheck disable=SC2053
    [[ $a == $b || $b == $a ]] && return 0
  done
  return 1
}

# package | files it holds besides its copyright and changelog (a pattern
# matches one or more) | packages it depends on | packages it must not
# depend on
table="
libfauxprint1 | $libdir/libfauxprint.so.$library_version $libdir/libfauxprint.so.1
  | libc6 libstdc++6 libqt5core5a | libqt5gui5 libqt5widgets5 libfauxprint-dev
libfauxprint-dev | $libdir/libfauxprint.so usr/include/fauxprint/fauxprint.h
    usr/include/fauxprint/fauxprintversion.h
    usr/include/fauxprint/discoverydata.h usr/include/fauxprint/printerinformation.h
    usr/include/fauxprint/printertable.h
    $libdir/pkgconfig/fauxprint.pc $libdir/pkgconfig/fauxprint-qt.pc
    $libdir/cmake/fauxprint/fauxprintConfig.cmake $libdir/cmake/fauxprint/fauxprintConfigVersion.cmake
    $libdir/cmake/fauxprint/fauxprintTargets.cmake $libdir/cmake/fauxprint/fauxprintTargets-*.cmake
    $man/man3/libfauxprint.3.gz
  | libfauxprint1 qtbase5-dev | libqt5widgets5
fauxprint-tools | usr/bin/fauxprint-probe usr/bin/fauxprint-ctl
    $man/man1/fauxprint-probe.1.gz $man/man1/fauxprint-ctl.1.gz
    usr/share/bash-completion/completions/fauxprint-ctl
  | libfauxprint1 libc6 libstdc++6 libqt5core5a | libqt5gui5 libqt5widgets5 libqt5gui5-gles
fauxprint-panel | usr/bin/fauxprint-panel $man/man1/fauxprint-panel.1.gz
  | libc6 libstdc++6 libqt5core5a libqt5gui5 libqt5widgets5 | libfauxprint1
"
# One row a line: continuation lines start with blanks.
rows=$(awk 'NF && /^[^ ]/ { if (row) print row; row = $0; next } NF { row = row " " $0 }
            END { if (row) print row }' <<<"$table")

seen=
while IFS='|' read -r package files depends forbidden; do
  package=$(echo $package)
  deb=$scratch/${package}_${version}_$arch.deb
  [ -f "$deb" ] || { fail "no $(basename "$deb")"; continue; }
  seen="$seen $package"
  contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||')
  files="$files usr/share/doc/$package/copyright usr/share/doc/$package/changelog.gz"
  set -f   # the table's patterns are matched, not expanded
  for pattern in $files; do
    matches "$pattern" $contents || fail "$package lacks $pattern"
  done
  # Nothing beyond what the table and the doc directory name.
  for file in $contents; do
    matches "$file" $files || fail "$package holds $file, which is not in the table"
  done
  set +f
  names=$(dpkg-deb -f "$deb" Depends | sed 's/ *[,|] */\n/g' | sed 's/ .*//')
  for dependency in $depends; do
    grep -qxF "$dependency" <<<"$names" || fail "$package: Depends lacks $dependency"
  done
  for dependency in $forbidden; do
    ! grep -qxF "$dependency" <<<"$names" || fail "$package: Depends has $dependency"
  done
  # ldconfig runs from the library's trigger, no package has scripts.
  control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
  expected="control md5sums "
  [ "$package" = libfauxprint1 ] && expected="control md5sums shlibs triggers "
  [ "$control" = "$expected" ] || fail "$package control files: $control"
  [ "$(dpkg-deb -f "$deb" Source)" = fauxprint ] || fail "$package: Source is not fauxprint"
done <<<"$rows"
[ "$(ls "$scratch"/*.deb | wc -l)" -eq "$(wc -l <<<"$rows")" ] || fail "packages: $(ls "$scratch")"
# Everything cmake --install writes is in a package: a file installed
# without a component would be left out of all of them.
DESTDIR=$scratch/tree cmake --install "$build" --prefix /usr >/dev/null
installed=$(cd "$scratch/tree" && find . ! -type d | sed 's|^\./||' | sort)
packaged=$(for deb in "$scratch"/*.deb; do dpkg-deb -c "$deb"; done |
           awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | grep -v '^usr/share/doc/' | sort)
[ "$installed" = "$packaged" ] ||
  fail "cmake --install and the packages differ: $(diff <(echo "$installed") <(echo "$packaged") | grep '^[<>]')"

deb=$scratch/libfauxprint1_${version}_$arch.deb
shlibs=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs)
[ "$shlibs" = "libfauxprint 1 libfauxprint1 (>= $version)" ] || fail "shlibs: $shlibs"
triggers=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./triggers)
[ "$triggers" = "activate-noawait ldconfig" ] || fail "triggers: $triggers"
# The Debian changelog's latest entry is this version.
changelog_version=$(dpkg-parsechangelog -l "$here/../../cmake/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "cmake/debian/changelog starts at $changelog_version, not $version: add an entry"

if command -v lintian >/dev/null; then
  # lintian warns when it runs as root; its findings go to standard output.
  if ! lintian --fail-on error,warning "$scratch"/*.deb >"$scratch/lintian.log" 2>/dev/null; then
    cat "$scratch/lintian.log"
    fail "lintian reports errors or warnings"
  fi
else
  echo "lintian is not installed (scripts/setup.sh installs it): not run"
  [ $status -eq 0 ] && exit 77
fi
[ $status -eq 0 ] && echo "package contents check passed:$seen"
exit $status
