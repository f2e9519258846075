# Shared by the scripts: paths, one progress line per phase with its elapsed time, and the single
# line that says what failed and where its full log is. Sourced, not run.

qm_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
qm_build=${QM_BUILD_DIR:-$qm_root/build}

# "42s" or "3m07s" since the epoch second $1.
qm_elapsed() {
  local s=$(($(date +%s) - $1))
  if ((s < 60)); then printf '%ds' "$s"; else printf '%dm%02ds' $((s / 60)) $((s % 60)); fi
}

# The build directory as the user typed it, for messages.
qm_show_path() {
  local p=$1
  [[ $p == "$PWD"/* ]] && p=${p#"$PWD"/}
  printf '%s' "$p"
}

qm_say() { printf '==> %s\n' "$*"; }

# qm_phase NAME TEXT: announces a phase and remembers when it began.
qm_phase() {
  qm_phase_name=$1
  qm_phase_start=$(date +%s)
  qm_say "$1: $2"
}

qm_phase_done() { qm_say "$qm_phase_name: done in $(qm_elapsed "$qm_phase_start")"; }

# qm_fail WHAT LOG: the one line for a failed step, then exit.
qm_fail() {
  qm_say "FAILED: $1 after $(qm_elapsed "${qm_phase_start:-$(date +%s)}") (full log: $(qm_show_path "$2"))" >&2
  exit 1
}
