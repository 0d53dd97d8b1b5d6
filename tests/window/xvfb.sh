#!/bin/sh
# Runs a window test under a real X server of its own: xvfb-run -a picks a
# free display, so tests in parallel do not meet. Exit status 77 (skipped)
# when xvfb-run is not installed (scripts/setup.sh installs it).
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "SKIP: xvfb-run is not installed (package xvfb; see scripts/setup.sh)"
    exit 77
fi
# Widgets need no OpenGL, and Xvfb has no session bus: without both, the
# GL integration and D-Bus libraries leave allocations behind that an
# AddressSanitizer build reports as leaks of the test.
export QT_XCB_GL_INTEGRATION=none DBUS_SESSION_BUS_ADDRESS=disabled:
QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1600x900x24" "$@"
