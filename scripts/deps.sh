#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, and nothing when all is present.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$root/scripts/apt-packages.txt")
# Debian's own Node.js only when no node is installed; a newer one already there stays.
if ! command -v node >/dev/null 2>&1; then wanted+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then wanted+=(npm); fi

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The interface's npm packages, installed again only when the lock file changed.
if [[ -f "$root/ui/package-lock.json" ]]; then
  stamp="$root/ui/node_modules/.quellmar-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$root/ui/package-lock.json" "$stamp"; then
    echo "installing the interface's npm packages"
    (cd "$root/ui" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$root/ui/package-lock.json" "$stamp"
  fi
fi
