#!/usr/bin/env python3
"""The home check on a scratch home: what it names and what it lets pass."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "home_check.py")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class HomeCheck(unittest.TestCase):
    def run_check(self, root, command):
        env = dict(os.environ, HOME=os.path.join(root, "home"))
        return subprocess.run([sys.executable, CHECK, "--state", os.path.join(root, "state"),
                               "--homes", os.path.join(root, "home", "clone", "build", "test-homes"),
                               "--homes-list", os.path.join(root, "list"),
                               "--skip", os.path.join(root, "home", "clone"), command],
                              env=env, capture_output=True, text=True)

    def test_cases(self):
        # (what the run does in the home, the lines the comparison must print, whether it passes)
        cases = [
            ("nothing", lambda h: None, [], True),
            ("a new cache file", lambda h: write(os.path.join(h, ".cache", "quellmar", "icon.png"), "x"),
             ["created: {h}/.cache/quellmar", "created: {h}/.cache/quellmar/icon.png"], False),
            ("an empty new directory", lambda h: os.makedirs(os.path.join(h, ".config", "chromium", "Crash Reports")),
             ["created: {h}/.config/chromium", "created: {h}/.config/chromium/Crash Reports"], False),
            ("a file rewritten", lambda h: write(os.path.join(h, "notes.txt"), "other text"),
             ["changed: {h}/notes.txt"], False),
            ("a file removed", lambda h: os.remove(os.path.join(h, "notes.txt")), ["removed: {h}/notes.txt"], False),
            ("work in the clone", lambda h: write(os.path.join(h, "clone", "build", "out.o"), "x"), [], True),
        ]
        for name, act, lines, passes in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                h = os.path.join(root, "home")
                write(os.path.join(h, "notes.txt"), "text")
                os.makedirs(os.path.join(h, "clone", "build"))
                os.makedirs(os.path.join(h, ".cache"))
                os.makedirs(os.path.join(h, ".config"))
                write(os.path.join(root, "list"), "one\ntwo\n")
                snap = self.run_check(root, "snapshot")
                self.assertEqual(snap.returncode, 0, snap.stderr)
                self.assertIn(f"not compared: {h}/clone", snap.stdout)
                run = os.path.join(h, "clone", "build", "test-homes", "two", ".run")
                self.assertEqual(os.stat(run).st_mode & 0o777, 0o700)
                self.assertTrue(os.path.isdir(os.path.join(h, "clone", "build", "test-homes", "one", ".cache")))
                act(h)
                out = self.run_check(root, "compare")
                self.assertEqual(out.returncode == 0, passes, out.stdout + out.stderr)
                named = [line.strip() for line in out.stderr.splitlines() if line.startswith("  ")]
                self.assertEqual(named, [line.format(h=h) for line in lines])


if __name__ == "__main__":
    unittest.main()
