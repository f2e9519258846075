#!/usr/bin/env python3
"""The running user's home, before and after the tests.

  home_check.py --state DIR --homes DIR --homes-list FILE [--skip PATH ...] snapshot
      makes every test's own home afresh (the names in FILE, under --homes) and records what the
      user's home holds: for every entry its kind, inode, size and modification time;
  home_check.py --state DIR [--skip PATH ...] compare
      walks the home again and fails naming every entry created, changed or removed since.

The paths given with --skip (the repository clone and the build tree, where the tests work by
design) are not walked; both commands say so. Nothing else is left out: a file another program
wrote during the run is named as well, with a word that it may be one.
"""
import argparse
import json
import os
import pwd
import shutil
import stat
import sys


def user_home():
    home = os.environ.get("HOME") or pwd.getpwuid(os.getuid()).pw_dir
    return os.path.abspath(home)


def walk(root, skip):
    """{relative path: (kind, inode, size, mtime_ns)} of everything under root, symlinks not followed."""
    entries = {}
    skip = {os.path.realpath(p) for p in skip}
    pending = [root]
    while pending:
        top = pending.pop()
        try:
            it = os.scandir(top)
        except OSError:  # unreadable, or gone while walking
            continue
        with it:
            for e in it:
                try:
                    st = e.stat(follow_symlinks=False)
                except OSError:
                    continue
                kind = "dir" if stat.S_ISDIR(st.st_mode) else "link" if stat.S_ISLNK(st.st_mode) else "file"
                if kind == "dir" and os.path.realpath(e.path) in skip:
                    continue
                rel = os.path.relpath(e.path, root)
                # A directory's own times change with its contents; its entries speak for it.
                entries[rel] = (kind, st.st_ino, 0, 0) if kind == "dir" else (kind, st.st_ino, st.st_size,
                                                                              st.st_mtime_ns)
                if kind == "dir":
                    pending.append(e.path)
    return entries


def skipped_note(home, skip):
    inside = [p for p in skip if os.path.realpath(p).startswith(os.path.realpath(home) + os.sep)]
    return [f"not compared: {p} (the repository clone or build tree, where the tests work)" for p in inside]


def make_homes(homes_dir, names):
    shutil.rmtree(homes_dir, ignore_errors=True)
    for name in names:
        h = os.path.join(homes_dir, name)
        for sub in (".config", ".cache", os.path.join(".local", "share"), os.path.join(".local", "state")):
            os.makedirs(os.path.join(h, sub))
        os.makedirs(os.path.join(h, ".run"), mode=0o700)
        os.chmod(os.path.join(h, ".run"), 0o700)


def diff(before, after):
    lines = []
    for rel in sorted(set(before) | set(after)):
        if rel not in before:
            lines.append(("created", rel))
        elif rel not in after:
            lines.append(("removed", rel))
        elif before[rel] != after[rel]:
            lines.append(("changed", rel))
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--homes")
    ap.add_argument("--homes-list")
    ap.add_argument("--skip", action="append", default=[])
    ap.add_argument("command", choices=("snapshot", "compare"))
    args = ap.parse_args()
    home = user_home()
    record = os.path.join(args.state, "before.json")
    for line in skipped_note(home, args.skip):
        print(line)

    if args.command == "snapshot":
        if args.homes and args.homes_list:
            with open(args.homes_list) as f:
                make_homes(args.homes, [n.strip() for n in f if n.strip()])
        os.makedirs(args.state, exist_ok=True)
        entries = walk(home, args.skip)
        with open(record + ".part", "w") as f:
            json.dump({"home": home, "entries": entries}, f)
        os.replace(record + ".part", record)
        print(f"{home}: {len(entries)} entries recorded")
        return 0

    with open(record) as f:
        saved = json.load(f)
    if saved["home"] != home:
        print(f"the snapshot was of {saved['home']}, not of {home}", file=sys.stderr)
        return 1
    before = {k: tuple(v) for k, v in saved["entries"].items()}
    found = diff(before, walk(home, args.skip))
    if not found:
        print(f"{home}: unchanged ({len(before)} entries)")
        return 0
    print(f"the tests left their mark in your home {home} (every test should use its own HOME and XDG "
          f"directories); created, changed or removed since the run began:", file=sys.stderr)
    for what, rel in found:
        print(f"  {what}: {os.path.join(home, rel)}", file=sys.stderr)
    print("(a program other than the tests that wrote there during the run shows up here as well)", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
