#!/usr/bin/env bash
# Installs the build given as $1 into a scratch prefix and checks what a desktop looks for there.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
icons=share/icons/hicolor
app=com.tolvik.quellmar
expected=(bin/quellmar share/applications/$app.desktop $icons/scalable/apps/$app.svg)
for size in 16 24 32 48 64 128 256; do expected+=("$icons/${size}x${size}/apps/$app.png"); done
for path in "${expected[@]}"; do
  [[ -e "$prefix/$path" ]] || { echo "missing after install: $path"; fail=1; }
done
[[ -x "$prefix/bin/quellmar" ]] || { echo "bin/quellmar is not executable"; fail=1; }

desktop="$prefix/share/applications/$app.desktop"
if [[ -f "$desktop" ]]; then
  for line in 'Type=Application' 'Name=QuellMar' 'Exec=quellmar' "Icon=$app" 'Categories=Network;'; do
    grep -qxF "$line" "$desktop" || { echo "desktop file lacks: $line"; fail=1; }
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || { echo "the desktop file does not validate"; fail=1; }
  else
    echo "desktop-file-validate is missing (Debian: desktop-file-utils)"; fail=1
  fi
fi
# Each image is what its directory says: the size it is filed under, the scalable one drawing the
# same as the largest.
/usr/bin/python3 "$here/check_icons.py" "$prefix/$icons" "$app" || fail=1

# Nothing of the tests or benches goes into the prefix.
listed=$(printf '%s\n' "${expected[@]}" | sort)
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(echo "$listed"))
[[ -z "$extra" ]] || { echo "installed but not expected:"; echo "$extra"; fail=1; }
exit $fail
