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
# autolaunching a bus of its own. That bus, and whatever it starts on demand (dconf, the
# accessibility bus, portals), lives in a home of its own under the build tree; ctest itself runs
# with the user's HOME, which the home check compares before and after.
user_home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
bus_home="$qm_build/session-bus-home"
mkdir -p "$bus_home/.config" "$bus_home/.cache" "$bus_home/.local/share" "$bus_home/.local/state"
mkdir -p -m 700 "$bus_home/.run"
if ! (cd "$qm_build" && env HOME="$bus_home" XDG_CONFIG_HOME="$bus_home/.config" \
  XDG_CACHE_HOME="$bus_home/.cache" XDG_DATA_HOME="$bus_home/.local/share" \
  XDG_STATE_HOME="$bus_home/.local/state" XDG_RUNTIME_DIR="$bus_home/.run" \
  dbus-run-session -- env HOME="$user_home" ctest --output-on-failure --no-tests=error -j"$(nproc)" \
  --timeout 1800 "$@") 2>&1 | tee "$log"; then
  qm_fail "tests (the failing ones are listed above)" "$log"
fi
qm_phase_done
