#!/usr/bin/env bash
# Installs the Debian packages in a fresh Debian 12 root, one after the
# other, and uses each there:
#   1. fauxprint-tools alone: the packages it pulls, fauxprint-probe on the
#      example printers, fauxprint-ctl --version, no Qt GUI installed;
#   2. fauxprint-panel: the window on Qt's offscreen platform;
#   3. libfauxprint-dev: C clients built with pkg-config and find_package.
# The packages come from a local apt repository, so apt resolves the ones
# between them as it would from an archive. Needs root, debootstrap and
# dpkg-dev (dpkg-scanpackages).
#   package-check.sh [DIR] [--base ROOT]
# DIR holds the four .deb files; without it, scripts/package.sh builds them.
# --base copies ROOT, a root that debootstrap --variant=minbase bookworm made
# earlier and nothing changed since, instead of making one (a few minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
debs= base=
while [ $# -gt 0 ]; do
  case $1 in
    --base) base=$2; shift 2 ;;
    *) debs=$1; shift ;;
  esac
done
if [ -z "$debs" ]; then
  debs=$(dirname "$(scripts/package.sh | tail -n 1)")
fi
debs=$(realpath "$debs")

root=$(mktemp -d /tmp/fauxprint-root.XXXXXX)
cleanup() {
  for m in dev/pts dev sys proc; do
    mountpoint -q "$root/$m" && umount "$root/$m"
  done
  rm -rf "$root"
}
trap cleanup EXIT
if [ -n "$base" ]; then
  cp -a "$base"/. "$root"
else
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
fi
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A proxy's own certificate authorities, for any HTTPS on the way.
if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/* "$root/usr/local/share/ca-certificates/"
  chroot "$root" sh -c 'command -v update-ca-certificates >/dev/null && update-ca-certificates >/dev/null || true'
fi

mkdir -p "$root/check/repo"
cp "$debs"/*.deb "$root/check/repo/"
(cd "$root/check/repo" && dpkg-scanpackages . 2>/dev/null >Packages)
echo "deb [trusted=yes] file:/check/repo ./" >"$root/etc/apt/sources.list.d/fauxprint.list"
cp examples/printers.xml "$root/check/"
cp -r tests/fixtures/consumer "$root/check/consumer"
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"
}
# apt_install PACKAGE...: apt-get install, printing what it added and how many.
apt_install() {
  local log=$root/check/apt.log
  if ! in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@" \
      >"$log" 2>&1; then
    cat "$log"; exit 1
  fi
  grep -E 'newly installed' "$log"
}
in_root apt-get update >"$root/check/update.log" 2>&1 || { cat "$root/check/update.log"; exit 1; }
status=0
check() {   # description command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}

echo "== apt-get install fauxprint-tools"
before=$(in_root dpkg-query -W | wc -l)
apt_install fauxprint-tools
echo "packages: $before in the fresh root, $(in_root dpkg-query -W | wc -l) now"
check "no Qt GUI or Widgets library installed" \
  in_root sh -c '! dpkg-query -W -f="\${Status}\n" libqt5gui5 libqt5widgets5 2>/dev/null | grep -q installed'
in_root fauxprint-ctl --version
in_root bash -c '. /usr/share/bash-completion/completions/fauxprint-ctl && complete -p fauxprint-ctl' ||
  { echo "FAILED: completion"; status=1; }
in_root sh -c 'ls /usr/share/man/man1/fauxprint-*'

# The probe on the example printers: switch the discovery log on, wait for
# the six announcements, ask for one printer's information and log file.
echo "== fauxprint-probe on examples/printers.xml"
cat >"$root/check/probe.sh" <<'SCRIPT'
set -eu
cd /check
mkfifo in
fauxprint-probe <in >out 2>&1 &
exec 3>in
wait_for() {   # pattern count
  for _ in $(seq 300); do
    [ "$(grep -c "$1" out)" -ge "$2" ] && return 0
    sleep 0.1
  done
  echo "timed out waiting for $2 x '$1'"; cat out; exit 1
}
echo 1 >&3
wait_for ' Event length: ' 6
printf '3\n192.168.10.12\nplotter-b2\nOrv Plotter B2\n' >&3
wait_for '^Update printer information event' 1
printf '4\n192.168.10.11\nplotter-a1\nOrv Plotter A1\n' >&3
wait_for '^Retrieve printer log file event' 1
echo 0 >&3
wait
grep -c ' Event length: ' out | sed 's/$/ announcements/'
grep -E '^(Update printer information|Retrieve printer log file) event' out
SCRIPT
check "fauxprint-probe announced and answered" in_root sh /check/probe.sh

echo "== apt-get install fauxprint-panel"
apt_install fauxprint-panel
in_root env QT_QPA_PLATFORM=offscreen fauxprint-panel --version
# The window itself for two seconds: it must still be running then.
in_root env QT_QPA_PLATFORM=offscreen TMPDIR=/tmp timeout 2 fauxprint-panel && code=0 || code=$?
check "fauxprint-panel ran on the offscreen platform" test "$code" -eq 124

echo "== apt-get install libfauxprint-dev (build tools first)"
apt_install gcc g++ make cmake pkg-config
apt_install libfauxprint-dev
cat >"$root/check/build.sh" <<'SCRIPT'
set -eu
cd /check
pkg-config --cflags --libs fauxprint
cc -std=c99 -Wall -Werror -o client-pc consumer/client.c $(pkg-config --cflags --libs fauxprint)
./client-pc
cmake -S consumer -B consumer-build >/dev/null
cmake --build consumer-build >/dev/null
consumer-build/client-c
consumer-build/client-cxx
SCRIPT
check "C clients built with pkg-config and find_package" in_root sh /check/build.sh

if [ $status -eq 0 ]; then echo "package check passed"; else echo "package check FAILED"; fi
exit $status
