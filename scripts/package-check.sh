#!/usr/bin/env bash
# Installs the Debian package in a fresh Debian 12 root and runs the programs
# there: fauxprint-probe on the example printers, and every --version.
# Needs root and debootstrap (apt-get install debootstrap).
#   package-check.sh [package.deb] [--base DIR]
# Without a package, scripts/package.sh builds one. --base copies DIR, a root
# that debootstrap --variant=minbase bookworm made earlier, instead of
# making one (a few minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
deb= base=
while [ $# -gt 0 ]; do
  case $1 in
    --base) base=$2; shift 2 ;;
    *) deb=$1; shift ;;
  esac
done
[ -n "$deb" ] || deb=$(scripts/package.sh | tail -n 1)
deb=$(realpath "$deb")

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

mkdir -p "$root/check"
cp "$deb" examples/printers.xml "$root/check/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
echo "== apt-get install ./$(basename "$deb")"
log=$root/check/apt.log
if ! { in_root apt-get update &&
       in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
         "./check/$(basename "$deb")"; } >"$log" 2>&1; then
  cat "$log"; exit 1
fi
grep -E 'newly installed' "$log"
in_root dpkg -L fauxprint | grep -E 'bin/|\.so|\.pc$|Config\.cmake$|\.h$'

status=0
echo "== --version"
for program in fauxprint-ctl fauxprint-probe fauxprint-panel; do
  in_root "$program" --version || { echo "$program --version failed"; status=1; }
done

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
cat out
SCRIPT
in_root sh /check/probe.sh || status=1
if [ $status -eq 0 ]; then echo "package check passed"; else echo "package check FAILED"; fi
exit $status
