#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine: the packages in
# scripts/apt-packages.txt, then the interface's npm packages. Prints nothing when all is present.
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
    # at a terminal. sudo's env_reset drops exported variables, so the frontend is passed through it.
    if ! sudo -n true >/dev/null 2>&1; then
      if ! { : </dev/tty; } 2>/dev/null; then
        as_root_instead "sudo could not be used: it needs a password and there is no terminal to ask at"
      fi
      qm_say "packages: sudo asks for your password next; nothing goes on until it is typed"
      sudo -v || as_root_instead "sudo could not be used (not allowed for this user, or no password given)"
    fi
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
  fi

  # The whole set that comes in, dependencies included; a simulation needs no root.
  total=$(apt-get install -s "${apt_opts[@]}" "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)
  ((total >= ${#missing[@]})) || total=${#missing[@]}
  log="$qm_build/packages.log"
  : >"$log"
  if [[ -f "$qm_build/build.ninja" ]]; then
    qm_phase packages "installing ${#missing[@]} missing packages ($total with their dependencies) with apt-get"
  else
    qm_phase packages "first run: installs $total Debian packages with apt-get (${#missing[@]} missing ones and their dependencies), then builds for several minutes"
  fi
  export DEBIAN_FRONTEND=noninteractive
  # An interrupted earlier install leaves dpkg asking for this first; it does nothing otherwise.
  if ! "${as_root[@]}" dpkg --configure -a 2>&1 | tee -a "$log"; then
    qm_fail "finishing an earlier package install (dpkg --configure -a)" "$log"
  fi
  if ! "${as_root[@]}" apt-get update -q -o DPkg::Lock::Timeout=600 2>&1 | tee -a "$log"; then
    qm_fail "apt-get update" "$log"
  fi
  if ! "${as_root[@]}" apt-get install "${apt_opts[@]}" "${missing[@]}" 2>&1 | tee -a "$log"; then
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
    if ! (cd "$qm_root/ui" && npm ci --no-audit --no-fund) 2>&1 | tee "$log"; then
      qm_fail "npm ci in ui/ (is the npm registry reachable?)" "$log"
    fi
    cp "$qm_root/ui/package-lock.json" "$stamp"
    qm_phase_done
  fi
fi
