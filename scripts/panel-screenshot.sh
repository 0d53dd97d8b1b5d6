#!/usr/bin/env bash
# Takes docs/panel.md's pictures of the control window again: starts the
# console client on examples/printers.xml in a directory and TMPDIR of its
# own, renders the window offscreen with one row selected, then, after a few
# requests on the manual clock with faults on slots 0 and 1, the window with
# its harness pane, and ends the client.
# Usage: scripts/panel-screenshot.sh [BUILD_DIR [FILE.png [SLOT [HARNESS.png]]]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/panel.png}
slot=${3:-2}
harness_out=${4:-docs/panel-harness.png}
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

# The harness pane: a late fault on slot 0, a drop on slot 1, the manual
# clock, and the example batch of requests (option 5) answered.
ctl() { "$bin/fauxprint-ctl" "$@"; }
ctl clock manual
ctl fault 0 late 2
ctl fault 1 drop
printf '5\n' >&3
ctl wait request >/dev/null
ctl cycle --until-idle >/dev/null
QT_QPA_PLATFORM=offscreen "$bin/panel-screenshot" "$harness_out" "$slot" --harness
echo "wrote $harness_out"
