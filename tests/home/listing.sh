#!/usr/bin/env bash
# What a home holds, for the home check (home_check.py) and for scripts/test.sh, which takes the
# first listing before it installs or builds anything (Python may not be there yet):
#
#   listing.sh HOME OUT [SKIP ...]
#
# OUT gets one NUL-terminated record per entry, symlinks not followed: kind (find's %y), inode, size,
# modification time and the path under HOME (a directory's size and time are left out: its entries
# speak for it); OUT.errors gets what could not be read, one "find: 'PATH': REASON" line each. The
# SKIP directories (the clone and the build tree) are not walked.
set -uo pipefail
home=$1 out=$2
shift 2
prune=()
for p in "$@"; do
  # -path takes a pattern: the directory's own name is matched literally.
  p=$(printf '%s' "$p" | sed 's/[][*?\\]/\\&/g')
  prune+=(${prune[@]:+-o} -path "$p")
done
mkdir -p "$(dirname "$out")"
cond=()
((${#prune[@]})) && cond=(\( "${prune[@]}" \) -prune -o)
LC_ALL=C find "$home" -mindepth 1 "${cond[@]}" \( -type d -printf 'd\t%i\t0\t0\t%P\0' \) -o \
  -printf '%y\t%i\t%s\t%T@\t%P\0' >"$out.part" 2>"$out.errors"
mv "$out.part" "$out"
# find ends with 1 when some entry could not be read; that is in OUT.errors, not a failure here.
exit 0
