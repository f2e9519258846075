#!/usr/bin/env bash
# Builds everything and runs every test (native and interface) through CTest.
#   scripts/test.sh [CTEST OPTIONS ...]   e.g. -R Poller, -L e2e
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# The home as it is before the first step (the package installs and the build included): the home
# check's snapshot takes this listing as its record.
user_home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
home_before="$qm_build/home-check/before-run.listing"
mkdir -p "$qm_build/home-check"
rm -f "$home_before" "$qm_build/home-check/others.txt"
bash "$qm_root/tests/home/listing.sh" "$user_home" "$home_before" "$qm_root" "$qm_build"
export QM_HOME_BEFORE=$home_before
"$qm_root/scripts/build.sh"

log="$qm_build/test.log"
count=$(cd "$qm_build" && ctest -N "$@" 2>/dev/null | sed -n 's/^Total Tests: //p')
qm_phase tests "${count:-all} tests (ctest, $(nproc) at a time)"
# Each test brings its own private session bus where it needs one; the outer one keeps GLib from
# autolaunching a bus of its own. That bus, and whatever it starts on demand (dconf, the
# accessibility bus, portals), lives in a home of its own under the build tree; ctest itself runs
# with the user's HOME, which the home check compares before and after. The bus's own output and
# that of the services it starts (activation lines, portal and GTK warnings) go to
# build/session-bus.log: ctest's output comes through descriptors 3 and 4.
bus_home="$qm_build/session-bus-home"
bus_log="$qm_build/session-bus.log"
mkdir -p "$bus_home/.config" "$bus_home/.cache" "$bus_home/.local/share" "$bus_home/.local/state"
mkdir -p -m 700 "$bus_home/.run"
: >"$bus_log"
if ! (cd "$qm_build" && env HOME="$bus_home" XDG_CONFIG_HOME="$bus_home/.config" \
  XDG_CACHE_HOME="$bus_home/.cache" XDG_DATA_HOME="$bus_home/.local/share" \
  XDG_STATE_HOME="$bus_home/.local/state" XDG_RUNTIME_DIR="$bus_home/.run" \
  dbus-run-session -- sh -c 'exec env HOME="$0" "$@" >&3 2>&4 3>&- 4>&-' "$user_home" \
  ctest --output-on-failure --no-tests=error -j"$(nproc)" --timeout 1800 "$@") 3>&1 4>&1 >>"$bus_log" 2>&1 |
  tee "$log"; then
  qm_fail "tests (the failing ones are listed above)" "$log"
fi
others="$qm_build/home-check/others.txt"
if [[ -s $others ]]; then
  qm_say "tests: $(wc -l <"$others") entries of your home changed during the run, not by the tests (listed in $(qm_show_path "$others"))"
fi
qm_phase_done
