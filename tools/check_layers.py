#!/usr/bin/env python3
"""Checks that the modules under src/ depend on each other one way only.

The layer table lives in docs/architecture.md: a Markdown table whose first two columns are
`module` and `floor`. A module is a directory under src/ (or a single header standing lower than
the rest of its directory); a file belongs to the longest entry that prefixes its path. A file may
include its own module and modules on lower floors only, and may not reach into another module's
`detail` namespace.

Usage: check_layers.py [--root DIR]   (DIR holds src/ and docs/architecture.md; default: the repo)
Exits 1 and lists every violation, 0 when there is none.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
DETAIL = re.compile(r"\b((?:[A-Za-z_]\w*::)*[A-Za-z_]\w*)::detail::")
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|\s*(\d+)\s*\|")
SOURCES = (".cpp", ".hpp", ".h", ".inc")


def read_table(doc):
    floors = {}
    if not doc.is_file():
        return floors
    for line in doc.read_text(encoding="utf-8").splitlines():
        m = ROW.match(line)
        if m:
            floors[m.group(1).strip("/")] = int(m.group(2))
    return floors


def owner(path, floors):
    """The table entry a path under src/ belongs to, or None."""
    best = None
    for entry in floors:
        if path == entry or path.startswith(entry + "/"):
            if best is None or len(entry) > len(best):
                best = entry
    return best


def namespace_module(ns, floors):
    """The module a namespace names (`zt::models` -> `zt/models`), if it is one."""
    parts = ns.split("::")
    while parts:
        candidate = "/".join(parts)
        if candidate in floors:
            return candidate
        parts.pop()
    return None


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def check(root):
    src = root / "src"
    floors = read_table(root / "docs" / "architecture.md")
    if not floors:
        return ["docs/architecture.md: no layer table (rows like | `module` | floor | ...)"], 0, 0
    problems = []
    files = includes = 0
    for file in sorted(p for p in src.rglob("*") if p.suffix in SOURCES and p.is_file()):
        rel = file.relative_to(src).as_posix()
        mine = owner(rel, floors)
        if mine is None:
            problems.append(f"src/{rel}: its module is not in the layer table of docs/architecture.md")
            continue
        files += 1
        text = file.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if not (src / target).exists():
                continue  # a generated file or one beside the includer
            includes += 1
            theirs = owner(target, floors)
            if theirs is None or theirs == mine:
                continue
            # A header of the module's own directory that stands lower than the rest of it.
            inside = theirs.startswith(mine + "/") and floors[theirs] <= floors[mine]
            if not inside and floors[theirs] >= floors[mine]:
                problems.append(
                    f"src/{rel}:{number}: includes {target}: `{mine}` (floor {floors[mine]}) may "
                    f"not include `{theirs}` (floor {floors[theirs]})")
        for number, line in enumerate(strip_comments(text).splitlines(), 1):
            for m in DETAIL.finditer(line):
                theirs = namespace_module(m.group(1), floors)
                if theirs is not None and owner(theirs, floors) != mine and not mine.startswith(theirs + "/"):
                    problems.append(
                        f"src/{rel}:{number}: uses {m.group(1)}::detail, the inside of `{theirs}`")
    return problems, files, includes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    args = parser.parse_args()
    problems, files, includes = check(args.root)
    for p in problems:
        print(p)
    if problems:
        print(f"layers: {len(problems)} violation(s)")
        return 1
    print(f"layers: {files} files, {includes} includes, one-way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
