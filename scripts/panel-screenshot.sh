#!/usr/bin/env bash
# Takes docs/panel.md's picture of the control window again: starts the console
# client on examples/printers.xml in a directory and TMPDIR of its own, renders
# the window offscreen with one row selected, and ends the client.
# Usage: scripts/panel-screenshot.sh [BUILD_DIR [FILE.png [SLOT]]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/panel.png}
slot=${3:-2}
cmake --build "$build" --target fauxprint-probe fauxprint-ctl panel-screenshot
bin=$(cd "$build/bin" && pwd)

work=$(mktemp -d)
export TMPDIR=$work                 # a segment of its own, whatever else runs
cp examples/printers.xml "$work/"
mkfifo "$work/probe.in"
(cd "$work" && exec "$bin/fauxprint-probe" <probe.in >probe.log) &
probe=$!
exec 3>"$work/probe.in"             # the client's input, open until the end
finish() {
    printf '0\n' >&3 || true        # the client's own way out: it detaches
    exec 3>&-
    wait "$probe" || true
    rm -rf "$work"
}
trap finish EXIT

# Exit status 3 means no simulator yet.
for _ in $(seq 100); do "$bin/fauxprint-ctl" status >/dev/null 2>&1 && break; sleep 0.1; done
QT_QPA_PLATFORM=offscreen "$bin/panel-screenshot" "$out" "$slot"
echo "wrote $out"
