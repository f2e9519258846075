#!/usr/bin/env bash
# Installs the build given as $1 into a scratch prefix and checks what a desktop looks for there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
expect() { [[ -e "$prefix/$1" ]] || { echo "missing after install: $1"; fail=1; }; }
expect bin/quellmar
expect share/applications/com.tolvik.quellmar.desktop
expect share/icons/hicolor/32x32/apps/com.tolvik.quellmar.png
[[ -x "$prefix/bin/quellmar" ]] || { echo "bin/quellmar is not executable"; fail=1; }

desktop="$prefix/share/applications/com.tolvik.quellmar.desktop"
if [[ -f "$desktop" ]]; then
  for line in 'Type=Application' 'Name=QuellMar' 'Exec=quellmar' 'Icon=com.tolvik.quellmar' 'Categories=Network;'; do
    grep -qxF "$line" "$desktop" || { echo "desktop file lacks: $line"; fail=1; }
  done
fi
# Nothing of the tests or benches goes into the prefix.
extra=$(cd "$prefix" && find . -type f | grep -v -E '^\./(bin/quellmar|share/applications/com\.tolvik\.quellmar\.desktop|share/icons/hicolor/32x32/apps/com\.tolvik\.quellmar\.png)$' || true)
[[ -z "$extra" ]] || { echo "installed but not expected:"; echo "$extra"; fail=1; }
exit $fail
