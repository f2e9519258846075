#!/usr/bin/env bash
# Builds everything and runs every test (native and interface) through CTest.
#   scripts/test.sh [CTEST OPTIONS ...]   e.g. -R Poller, -L e2e
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$qm_root/scripts/build.sh"

log="$qm_build/test.log"
count=$(cd "$qm_build" && ctest -N "$@" 2>/dev/null | sed -n 's/^Total Tests: //p')
qm_phase tests "${count:-all} tests (ctest, $(nproc) at a time)"
# Each test brings its own private session bus where it needs one; the outer one keeps GLib from
# autolaunching a bus of its own.
if ! (cd "$qm_build" && dbus-run-session -- ctest --output-on-failure --no-tests=error -j"$(nproc)" \
  --timeout 1800 "$@") 2>&1 | tee "$log"; then
  qm_fail "tests (the failing ones are listed above)" "$log"
fi
qm_phase_done
