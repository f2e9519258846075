#!/usr/bin/env bash
# Builds everything and runs every test (native and interface) through CTest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QM_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$build"
# Each test brings its own private session bus where it needs one; the outer one keeps GLib from
# autolaunching a bus of its own.
exec dbus-run-session -- ctest --output-on-failure --no-tests=error -j"$(nproc)" --timeout 600
