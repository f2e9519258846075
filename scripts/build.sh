#!/usr/bin/env bash
# Installs what is missing, configures and builds into ./build (or $QM_BUILD_DIR).
#   scripts/build.sh [-DOPTION=VALUE ...]   options given are passed to CMake, which configures again
# Prints a line per phase that has something to do; the full output goes to build/*.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$qm_root/scripts/deps.sh"

# Configure on the first run, when options are given, when an earlier configure did not finish,
# and when the interface's packages came in after the last configure (it looks for them).
stamp="$qm_root/ui/node_modules/.quellmar-lock"
if [[ ! -f "$qm_build/build.ninja" || $# -gt 0 || ($stamp -nt "$qm_build/build.ninja") ]]; then
  log="$qm_build/configure.log"
  qm_phase configure "cmake${*:+ $*}"
  if ! cmake -S "$qm_root" -B "$qm_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$log" 2>&1; then
    grep -E -A5 '^CMake (Error|Warning)' "$log" | tail -n 30 >&2 || true
    rm -f "$qm_build/build.ninja"  # configure again next time
    qm_fail "configure (cmake)" "$log"
  fi
  qm_phase_done
fi

# Ninja's "[n/N] ..." lines: every one on a terminal (in place), about every 5% elsewhere. The
# phase line comes with the first step that is real work, so an up-to-date build prints nothing:
# the glob check and the embedding step run every time and rewrite nothing when nothing changed.
log="$qm_build/build.log"
tty=0
[[ -t 1 ]] && tty=1
cols=$( (stty size </dev/tty | cut -d' ' -f2) 2>/dev/null || echo 100)
qm_phase_start=$(date +%s)
qm_phase_name=build

# Reads the build's output line by line as it comes (an awk here could hold it back in blocks),
# keeps all of it in the log and shows the progress; exits 3 when nothing was built.
progress() {
  local line n total shown=-1 started=0 step
  : >"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]] || continue
    n=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    if ((!started)); then
      [[ $line =~ \]\ (Re-checking\ globbed\ directories|Embedding\ interface\ files) ]] && continue
      qm_say "build: compiling (ninja)"
      started=1
    fi
    if ((tty)); then
      printf '\r\033[K%s' "${line:0:cols-1}"
    else
      step=$((n * 20 / total))
      if ((n == total || step != shown)); then
        printf '%s\n' "$line"
        shown=$step
      fi
    fi
  done
  ((!tty || !started)) || printf '\r\033[K'
  ((started)) || return 3
}

set +e
cmake --build "$qm_build" -- -j"$(nproc)" 2>&1 | progress
status=("${PIPESTATUS[@]}")
set -e
if ((status[0] != 0)); then
  grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log" | tail -n 40 >&2 || true
  qm_fail "build (ninja)" "$log"
fi
((status[1] == 3)) || qm_phase_done
