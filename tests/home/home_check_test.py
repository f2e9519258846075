#!/usr/bin/env python3
"""The home check on a scratch home: what it blames on the tests, what it lists as another program's,
and what it names without comparing."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "home_check.py")
LISTING = os.path.join(HERE, "listing.sh")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class Scratch:
    """A home with a clone in it, and the check's state beside it."""

    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.before = None  # a listing taken before the run's first step, as scripts/test.sh takes it
        write(os.path.join(self.home, "notes.txt"), "text")
        os.makedirs(os.path.join(self.home, "clone", "build"))
        os.makedirs(os.path.join(self.home, ".cache"))
        os.makedirs(os.path.join(self.home, ".config", "dconf"))
        write(os.path.join(root, "list"), "one\ntwo\n")

    def run(self, command):
        env = dict(os.environ, HOME=self.home)
        env.pop("QM_HOME_BEFORE", None)
        if self.before:
            env["QM_HOME_BEFORE"] = self.before
        return subprocess.run([sys.executable, CHECK, "--state", os.path.join(self.root, "state"),
                               "--homes", os.path.join(self.home, "clone", "build", "test-homes"),
                               "--homes-list", os.path.join(self.root, "list"),
                               "--skip", os.path.join(self.home, "clone"), command],
                              env=env, capture_output=True, text=True)


def named(text):
    return [line.strip() for line in text.splitlines() if line.startswith("  ")]


class HomeCheck(unittest.TestCase):
    def check(self, act, blamed, listed, passes, before_first_step=None):
        with tempfile.TemporaryDirectory() as root:
            s = Scratch(root)
            h = s.home
            if before_first_step:
                s.before = os.path.join(root, "first-step", "before.listing")
                subprocess.run(["bash", LISTING, h, s.before, os.path.join(h, "clone")], check=True)
                before_first_step(h)
            snap = s.run("snapshot")
            self.assertEqual(snap.returncode, 0, snap.stderr)
            self.assertIn(f"not compared: {h}/clone", snap.stdout)
            run = os.path.join(h, "clone", "build", "test-homes", "two", ".run")
            self.assertEqual(os.stat(run).st_mode & 0o777, 0o700)
            self.assertTrue(os.path.isdir(os.path.join(h, "clone", "build", "test-homes", "one", ".cache")))
            act(h)
            out = s.run("compare")
            self.assertEqual(out.returncode == 0, passes, out.stdout + out.stderr)
            self.assertEqual(named(out.stderr), [line.format(h=h) for line in blamed])
            self.assertEqual(named(out.stdout), [line.format(h=h) for line in listed])
            with open(os.path.join(root, "state", "others.txt")) as f:
                self.assertEqual(len(f.read().splitlines()), len([x for x in listed if " (not compared)" not in x]))
            return out

    def test_what_the_tests_wrote_fails_and_is_named(self):
        cases = [
            ("the program's settings", lambda h: write(os.path.join(h, ".config", "quellmar", "ui.json"), "{}"),
             ["created: {h}/.config/quellmar (the program's settings)",
              "created: {h}/.config/quellmar/ui.json (the program's settings)"]),
            ("a browser's profile, an empty directory", lambda h: os.makedirs(os.path.join(h, ".config", "chromium", "Crash Reports")),
             ["created: {h}/.config/chromium (Chromium's profile)",
              "created: {h}/.config/chromium/Crash Reports (Chromium's profile)"]),
            ("npm's update check", lambda h: write(os.path.join(h, ".npm", "_update-notifier-last-checked"), ""),
             ["created: {h}/.npm (npm's cache, logs and update check)",
              "created: {h}/.npm/_update-notifier-last-checked (npm's cache, logs and update check)"]),
        ]
        for name, act, blamed in cases:
            with self.subTest(name):
                self.check(act, blamed, [], passes=False)

    def test_what_others_changed_is_listed_and_fails_nothing(self):
        cases = [
            ("nothing", lambda h: None, []),
            ("a file rewritten", lambda h: write(os.path.join(h, "notes.txt"), "other text"),
             ["changed: {h}/notes.txt"]),
            ("a file removed", lambda h: os.remove(os.path.join(h, "notes.txt")), ["removed: {h}/notes.txt"]),
            ("work in the clone", lambda h: write(os.path.join(h, "clone", "build", "out.o"), "x"), []),
        ]
        for name, act, listed in cases:
            with self.subTest(name):
                with tempfile.TemporaryDirectory() as root:
                    s = Scratch(root)
                    self.assertEqual(s.run("snapshot").returncode, 0)
                    act(s.home)
                    out = s.run("compare")
                    self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
                    self.assertEqual(named(out.stdout), [line.format(h=s.home) for line in listed])
                    self.assertEqual(named(out.stderr), [])
                    if listed:
                        self.assertIn("changed during the run, not by the tests", out.stdout)

    def test_an_unrelated_process_writing_all_along_fails_nothing_but_a_test_write_does(self):
        with tempfile.TemporaryDirectory() as root:
            s = Scratch(root)
            target = os.path.join(s.home, ".config", "dconf", "user")
            # Another program of the account: writes its settings again and again, before, during and
            # after both listings.
            writer = subprocess.Popen(["sh", "-c", f"i=0; while :; do i=$((i+1)); echo $i > '{target}.tmp' && "
                                       f"mv '{target}.tmp' '{target}'; sleep 0.01; done"], start_new_session=True)
            try:
                deadline = time.monotonic() + 60
                while not os.path.exists(target) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(s.run("snapshot").returncode, 0)
                time.sleep(0.2)
                out = s.run("compare")
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
                self.assertIn(f"{target}", out.stdout)
                # Alongside it, a test's own write is still blamed.
                write(os.path.join(s.home, ".local", "share", "com.tolvik.quellmar", "localstorage", "x"), "")
                out = s.run("compare")
            finally:
                writer.kill()
                writer.wait()
            self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
            self.assertIn(f"created: {s.home}/.local/share/com.tolvik.quellmar/localstorage/x (the program's web view "
                          "storage)", named(out.stderr))

    def test_a_browser_of_the_users_own_takes_the_blame_for_its_profile(self):
        with tempfile.TemporaryDirectory() as root:
            s = Scratch(root)
            self.assertEqual(s.run("snapshot").returncode, 0)
            write(os.path.join(s.home, ".config", "chromium", "Local State"), "{}")
            self.assertEqual(s.run("compare").returncode, 1, "no browser of the user's runs: the tests' write")
            # A program named as the browser, with this home as its HOME, as the user's own browser runs.
            browser = os.path.join(root, "chromium")
            os.symlink("/bin/sleep", browser)
            p = subprocess.Popen([browser, "600"], env=dict(os.environ, HOME=s.home))
            try:
                out = s.run("compare")
            finally:
                p.kill()
                p.wait()
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            self.assertIn(f"created: {s.home}/.config/chromium/Local State (Chromium's profile; chromium of yours runs "
                          "with this home as well)", named(out.stdout))

    def test_the_record_of_the_first_step_counts(self):
        # scripts/test.sh lists the home before it installs anything: npm's cache written by the
        # install step, before the snapshot test, is the tests' as well.
        def npm_ci(h):
            write(os.path.join(h, ".npm", "_cacache", "index"), "x")
        self.check(lambda h: None, ["created: {h}/.npm (npm's cache, logs and update check)",
                                    "created: {h}/.npm/_cacache (npm's cache, logs and update check)",
                                    "created: {h}/.npm/_cacache/index (npm's cache, logs and update check)"],
                   [], passes=False, before_first_step=npm_ci)

    def test_unreadable_and_vanished_entries_are_named_and_fail_nothing(self):
        with tempfile.TemporaryDirectory() as root:
            s = Scratch(root)
            h = s.home
            write(os.path.join(h, "mail", "inbox"), "x")
            s.before = os.path.join(root, "first-step", "before.listing")
            subprocess.run(["bash", LISTING, h, s.before, os.path.join(h, "clone")], check=True)
            # What find says of an entry gone between reading its directory and looking at it.
            with open(s.before + ".errors", "w") as f:
                f.write(f"find: '{h}/.cache/tmp-1234': No such file or directory\n")
            self.assertEqual(s.run("snapshot").returncode, 0)
            locked = os.path.join(h, "mail")
            os.chmod(locked, 0)
            try:
                out = s.run("compare")
            finally:
                os.chmod(locked, 0o700)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            lines = named(out.stdout)
            self.assertIn(f"vanished while the home was walked: {h}/.cache/tmp-1234 (not compared)", lines)
            if os.geteuid() != 0:  # root reads the directory all the same
                self.assertIn(f"unreadable (permission denied): {h}/mail (not compared)", lines)
                self.assertNotIn(f"removed: {h}/mail/inbox", lines)


if __name__ == "__main__":
    unittest.main()
