#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine: the packages in
# scripts/apt-packages.txt, then the interface's npm packages. Prints nothing when all is present;
# apt's and npm's output go to build/packages.log and build/ui-packages.log, and npm keeps its cache,
# logs and update check in build/ too, so nothing of it lands in the user's home.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
mkdir -p "$qm_build"

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$qm_root/scripts/apt-packages.txt")
# Debian's own Node.js only when no node is installed; a newer one already there stays.
if ! command -v node >/dev/null 2>&1; then wanted+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then wanted+=(npm); fi

if ! command -v dpkg-query >/dev/null 2>&1; then
  qm_say "no dpkg-query here: this installer knows Debian 12 only; install the packages listed in" \
    "scripts/apt-packages.txt (and Node.js with npm) by hand" >&2
  exit 1
fi

# Anything short of "install ok installed" (absent, unpacked, half-configured after an interrupted
# run) counts as missing, so the next run finishes what an earlier one left.
missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)) && [[ ! -f "$qm_build/build.ninja" ]]; then
  qm_say "first build: configures and builds for several minutes"
fi

apt_opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=600)
install_line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"

# "1 Debian package", "2 Debian packages".
count() { if (($1 == 1)); then printf '%s %s' "$1" "$2"; else printf '%s %ss' "$1" "$2"; fi; }

# The line to run as root instead, and the end of this run.
as_root_instead() {
  qm_say "missing Debian packages: ${missing[*]}" >&2
  qm_say "$1; run this as root, then run this command again:" >&2
  printf '    %s\n' "$install_line" >&2
  exit 1
}

if ((${#missing[@]})); then
  as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || as_root_instead "this user is not root and sudo is not installed"
    # sudo is tried before anything is run through it: without a password, or with the one question
    # at a terminal. A user sudo does not allow is told so before any password is asked for (sudo
    # refuses such a user at once, with "may not run sudo"). sudo's env_reset drops exported
    # variables, so the frontend is passed through it.
    if ! sudo -n true >/dev/null 2>&1; then
      refusal=$(LC_ALL=C sudo -n -v 2>&1 || true)
      if [[ $refusal == *"may not run sudo"* ]]; then
        as_root_instead "sudo refuses this user (sudo's rules do not allow $(id -un) to run commands as root)"
      fi
      if ! { : </dev/tty; } 2>/dev/null; then
        as_root_instead "sudo wants this user's password and this run has no terminal to type it at"
      fi
      qm_say "packages: sudo asks for your password next; nothing goes on until it is typed"
      sudo -v || as_root_instead "sudo could not be used (no password given, or not the right one)"
    fi
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
  fi

  log="$qm_build/packages.log"
  : >"$log"
  # The whole set that comes in, dependencies included; a simulation needs no root. It takes a
  # while on a small machine, so it is announced.
  qm_say "packages: $(count ${#missing[@]} "missing Debian package"); apt-get works out what they bring with them"
  total=$(apt-get install -s "${apt_opts[@]}" "${missing[@]}" 2>>"$log" | grep -c '^Inst ' || true)
  ((total >= ${#missing[@]})) || total=${#missing[@]}
  what="$(count "$total" "Debian package") with apt-get"
  ((total == ${#missing[@]})) || what+=" (${#missing[@]} missing, $((total - ${#missing[@]})) they depend on)"
  if [[ -f "$qm_build/build.ninja" ]]; then
    qm_phase packages "installs $what"
  else
    qm_phase packages "first run: installs $what, then builds for several minutes"
  fi
  export DEBIAN_FRONTEND=noninteractive
  # An interrupted earlier install leaves dpkg asking for this first; it does nothing otherwise.
  # Another install holding the package lock is waited for (up to ten minutes).
  if ! "${as_root[@]}" dpkg --configure -a >>"$log" 2>&1; then
    qm_fail "finishing an earlier package install (dpkg --configure -a)" "$log"
  fi
  if ! "${as_root[@]}" apt-get update -q -o DPkg::Lock::Timeout=600 >>"$log" 2>&1; then
    qm_fail "apt-get update" "$log"
  fi
  if ! "${as_root[@]}" apt-get install "${apt_opts[@]}" "${missing[@]}" >>"$log" 2>&1; then
    tail -n 15 "$log" >&2
    [[ ${#as_root[@]} -eq 0 ]] || printf '    as root: %s\n' "$install_line" >&2
    qm_fail "apt-get install" "$log"
  fi
  qm_phase_done
fi

# The interface's npm packages, installed again only when the lock file changed. The stamp is
# written last, so an interrupted install is redone from scratch by the next run.
if [[ -f "$qm_root/ui/package-lock.json" ]]; then
  stamp="$qm_root/ui/node_modules/.quellmar-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$qm_root/ui/package-lock.json" "$stamp"; then
    log="$qm_build/ui-packages.log"
    qm_phase "interface packages" "npm ci in ui/"
    # npm's cache, its debug logs and its update check would go to ~/.npm: they stay in the build tree.
    if ! (cd "$qm_root/ui" && npm_config_cache="$qm_build/npm-cache" npm_config_logs_dir="$qm_build/npm-logs" \
      npm_config_update_notifier=false npm ci --no-audit --no-fund) >"$log" 2>&1; then
      tail -n 15 "$log" >&2
      qm_fail "npm ci in ui/ (is the npm registry reachable?)" "$log"
    fi
    cp "$qm_root/ui/package-lock.json" "$stamp"
    qm_phase_done
  fi
fi
