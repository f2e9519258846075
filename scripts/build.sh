#!/usr/bin/env bash
# Configures and builds into ./build (or $QM_BUILD_DIR); quiet unless something fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QM_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
mkdir -p "$build"
if [[ ! -f "$build/build.ninja" ]]; then
  if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$build/configure.log" 2>&1; then
    cat "$build/configure.log"; exit 1
  fi
fi
if ! cmake --build "$build" -- -j"$(nproc)" >"$build/build.log" 2>&1; then
  grep -v -E '^\[[0-9]+/[0-9]+\] ' "$build/build.log" | tail -200; exit 1
fi
