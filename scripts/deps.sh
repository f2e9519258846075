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

if ((${#missing[@]})); then
  as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
      qm_say "missing Debian packages: ${missing[*]}" >&2
      qm_say "this user is not root and sudo is not installed; run this as root, then run this command again:" >&2
      printf '    %s\n' "$install_line" >&2
      exit 1
    fi
    as_root=(sudo)
  fi

  # The whole set that comes in, dependencies included; a simulation needs no root.
  total=$(apt-get install -s "${apt_opts[@]}" "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)
  ((total >= ${#missing[@]})) || total=${#missing[@]}
  [[ -f "$qm_build/build.ninja" ]] || qm_say "first run: installs about $total packages, then builds for several minutes"
  log="$qm_build/packages.log"
  : >"$log"
  qm_phase packages "installing ${#missing[@]} missing packages ($total with their dependencies) with apt-get"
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
