#!/usr/bin/env python3
"""The running user's home, before and after the tests.

  home_check.py --state DIR --homes DIR --homes-list FILE [--skip PATH ...] snapshot
      makes every test's own home afresh (the names in FILE, under --homes) and records what the
      user's home holds (listing.sh: every entry's kind, inode, size and modification time). When
      QM_HOME_BEFORE names a listing that scripts/test.sh took before its first step, that one is
      the record: what the installing and building steps did counts too.
  home_check.py --state DIR [--skip PATH ...] compare
      lists the home again and sorts every entry created, changed or removed since:
        - written by the tests: under the places the suite's programs are known to write (the
          program's own per-user files, the web view's storage, npm, the browsers' profiles and
          caches, see SUITE_PATHS); these fail the check, each named, unless another program that
          writes there (a browser of the user's) runs with this home when it is compared;
        - changed during the run, not by the tests: anything else (another program of the same
          account: a desktop's settings daemon, a shader cache, a browser the user has open); these
          are listed, in the output and in DIR/others.txt, and fail nothing.
      Entries that could not be read, or that vanished while the home was walked, are named with
      that word and fail nothing.

The paths given with --skip (the repository clone and the build tree, where the tests work by
design) are not walked; both commands say so.
"""
import argparse
import fnmatch
import os
import pwd
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LISTING = os.path.join(HERE, "listing.sh")

# Where, under a home, the suite's programs write when one of them misses its own HOME: (pattern of
# the path under the home, whose it is, the process names of other programs that write there too).
# A pattern covers the entry and everything under it. Where a program of those names runs outside
# the suite (with this home as its HOME) when the home is compared, a change there is that
# program's as much as the suite's: it is listed, not blamed.
BROWSERS = ("chromium", "chrome", "google-chrome", "headless_shell", "chrome_crashpad")
WEBKIT = ("WebKitWebProces", "WebKitNetworkPr", "epiphany", "evolution", "yelp")
SUITE_PATHS = [
    (".config/quellmar", "the program's settings", ()),
    (".config/autostart/quellmar.desktop", "the program's autostart entry", ()),
    (".zeroTierOneAuthToken", "the program's copy of the service's token", ()),
    (".local/share/com.tolvik.quellmar", "the program's web view storage", ()),
    (".cache/com.tolvik.quellmar", "the program's web view cache", ()),
    (".local/share/webkitgtk", "WebKitGTK's storage", WEBKIT),
    (".cache/webkitgtk", "WebKitGTK's cache", WEBKIT),
    (".npm", "npm's cache, logs and update check", ("npm", "node")),
    (".config/configstore/update-notifier-npm*", "npm's update check", ("npm", "node")),
    (".config/chromium", "Chromium's profile", BROWSERS),
    (".cache/chromium", "Chromium's cache", BROWSERS),
    (".pki", "Chromium's certificate store", BROWSERS),
    (".cache/ms-playwright*", "Playwright's browsers and profiles", BROWSERS),
    (".cache/vitest", "vitest's cache", ("node",)),
]


def user_home():
    home = os.environ.get("HOME") or pwd.getpwuid(os.getuid()).pw_dir
    return os.path.abspath(home)


def skipped_in(home, skip):
    """The --skip paths inside the home, as find sees them (under the home's own spelling)."""
    real_home = os.path.realpath(home)
    out = []
    for p in skip:
        real = os.path.realpath(p)
        if real == real_home or real.startswith(real_home + os.sep):
            out.append(os.path.join(home, os.path.relpath(real, real_home)))
    return out


def take_listing(home, skip, out):
    subprocess.run(["bash", LISTING, home, out, *skipped_in(home, skip)], check=True)


ERROR = re.compile(r"^find: '(.*)': (.*)$")


def read_listing(path, home):
    """({path under home: (kind, inode, size, mtime)}, [(word, path under home)]) of a listing."""
    with open(path, "rb") as f:
        raw = f.read()
    entries = {}
    for record in raw.split(b"\0"):
        if not record:
            continue
        kind, inode, size, mtime, rel = record.split(b"\t", 4)
        entries[os.fsdecode(rel)] = (kind.decode(), inode.decode(), size.decode(), mtime.decode())
    problems = []
    try:
        with open(path + ".errors", errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        lines = []
    for line in lines:
        m = ERROR.match(line)
        if not m:
            continue
        where = os.path.relpath(m.group(1), home)
        word = "vanished while the home was walked" if "No such file" in m.group(2) else \
            f"unreadable ({m.group(2).lower()})"
        problems.append((word, where))
    return entries, problems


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


def known(rel):
    """(whose it is, the other writers' process names) of the suite's place `rel` is under, or None."""
    for pattern, who, also in SUITE_PATHS:
        parts = pattern.count("/") + 1
        head = "/".join(rel.split("/")[:parts])
        if fnmatch.fnmatchcase(head, pattern):
            return who, also
    return None


def running_outside(home):
    """Names of this user's processes that run with `home` as their HOME, outside the suite (whose
    programs all have a HOME of their own under the build tree)."""
    names = set()
    uid = os.getuid()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.stat(f"/proc/{pid}").st_uid != uid:
                continue
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        except OSError:  # gone, or not ours to read
            continue
        their = os.fsdecode(env.get(b"HOME", b""))
        if their and os.path.realpath(their) == os.path.realpath(home):
            names.add(comm)
    return names


def make_homes(homes_dir, names):
    shutil.rmtree(homes_dir, ignore_errors=True)
    for name in names:
        h = os.path.join(homes_dir, name)
        for sub in (".config", ".cache", os.path.join(".local", "share"), os.path.join(".local", "state")):
            os.makedirs(os.path.join(h, sub))
        os.makedirs(os.path.join(h, ".run"), mode=0o700)
        os.chmod(os.path.join(h, ".run"), 0o700)


def snapshot(args, home, before):
    if args.homes and args.homes_list:
        with open(args.homes_list) as f:
            make_homes(args.homes, [n.strip() for n in f if n.strip()])
    os.makedirs(args.state, exist_ok=True)
    given = os.environ.get("QM_HOME_BEFORE")
    if given and os.path.exists(given):
        for suffix in ("", ".errors"):
            if os.path.exists(given + suffix):
                shutil.copyfile(given + suffix, before + suffix)
        how = "as listed before the first step of scripts/test.sh"
    else:
        take_listing(home, args.skip, before)
        how = "now"
    with open(os.path.join(args.state, "home"), "w") as f:
        f.write(home)
    entries, _ = read_listing(before, home)
    print(f"{home}: {len(entries)} entries recorded {how}")
    return 0


def compare(args, home, before):
    with open(os.path.join(args.state, "home")) as f:
        was = f.read()
    if was != home:
        print(f"the snapshot was of {was}, not of {home}", file=sys.stderr)
        return 1
    after = os.path.join(args.state, "after.listing")
    take_listing(home, args.skip, after)
    old, old_problems = read_listing(before, home)
    new, new_problems = read_listing(after, home)
    problems = sorted(set(old_problems + new_problems))
    # What lies under an entry that could not be read is not compared either.
    hidden = tuple(rel + "/" for _, rel in problems)
    found = [(what, rel) for what, rel in diff(old, new) if not (rel + "/").startswith(hidden)]
    running = running_outside(home)
    ours, others = [], []
    for what, rel in found:
        place = known(rel)
        if place is None:
            others.append((what, rel, ""))
            continue
        who, also = place
        besides = sorted(n for n in running if n.startswith(also)) if also else []
        if besides:
            verb = "runs" if len(besides) == 1 else "run"
            others.append((what, rel, f" ({who}; {', '.join(besides)} of yours {verb} with this home as well)"))
        else:
            ours.append((what, rel, who))
    with open(os.path.join(args.state, "others.txt"), "w") as f:
        for what, rel, why in others:
            f.write(f"{what}: {os.path.join(home, rel)}{why}\n")
    for word, rel in problems:
        print(f"  {word}: {os.path.join(home, rel)} (not compared)")
    if others:
        print(f"changed during the run, not by the tests ({len(others)}; another program of this account "
              f"wrote there, which fails nothing):")
        for what, rel, why in others:
            print(f"  {what}: {os.path.join(home, rel)}{why}")
    if not ours:
        print(f"{home}: nothing written by the tests ({len(old)} entries before, {len(new)} after)")
        return 0
    print(f"the tests left their mark in your home {home} (every test should use its own HOME and XDG "
          f"directories); written by the tests since the run began:", file=sys.stderr)
    for what, rel, who in ours:
        print(f"  {what}: {os.path.join(home, rel)} ({who})", file=sys.stderr)
    return 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--homes")
    ap.add_argument("--homes-list")
    ap.add_argument("--skip", action="append", default=[])
    ap.add_argument("command", choices=("snapshot", "compare"))
    args = ap.parse_args()
    home = user_home()
    for p in skipped_in(home, args.skip):
        print(f"not compared: {p} (the repository clone or build tree, where the tests work)")
    before = os.path.join(args.state, "before.listing")
    return snapshot(args, home, before) if args.command == "snapshot" else compare(args, home, before)


if __name__ == "__main__":
    sys.exit(main())
