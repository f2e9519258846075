#!/usr/bin/env python3
"""scripts/deps.sh's choice of how to install, with stand-ins for sudo, id, dpkg-query, dpkg and
apt-get first on PATH: nothing is installed and nothing outside a scratch directory is touched.

Each stand-in appends one line per call to calls.log: its name, its arguments and the
DEBIAN_FRONTEND it saw. The sudo stand-in drops the environment as sudo's env_reset does."""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MISSING = ["libfoo-dev", "xvfb"]
INSTALL_LINE = "apt-get update && apt-get install -y --no-install-recommends libfoo-dev xvfb"

LOG = 'printf "%s %s [%s]\\n" "$(basename "$0")" "$*" "${DEBIAN_FRONTEND:-}" >>"$QM_T_CALLS"\n'
STANDINS = {
    "id": '[ "$1" = -u ] && echo "$QM_T_UID"\n',
    "dpkg-query": LOG + 'case " $QM_T_MISSING " in *" ${@: -1} "*) exit 1;; esac\nprintf "install ok installed"\n',
    "dpkg": LOG,
    # apt-get's simulation brings QM_T_INST packages (7 unless given); the rest of its output is
    # apt's usual chatter.
    "apt-get": LOG + 'if [ "$1" = install ] && [ "$2" = -s ]; then\n'
               '  for i in $(seq "${QM_T_INST:-7}"); do echo "Inst dep$i"; done\n'
               'else echo "Unpacking dep1 ..."; fi\n',
    # npm logs where its cache, logs and update check would go.
    "npm": LOG + 'echo "npm $npm_config_cache $npm_config_logs_dir $npm_config_update_notifier" >>"$QM_T_CALLS"\n'
                 'mkdir -p node_modules; echo "added 3 packages"\n',
    # QM_T_SUDO: nopass (may run anything), password (asks at the terminal; the right one is
    # "secret"), refused (not in sudoers: -v refuses at once, as sudo does, without asking).
    "sudo": LOG + '''if [ "$1" = -n ] && [ "$2" = -v ] || [ "$1" = -v ]; then
  [ "$QM_T_SUDO" = refused ] && { echo "Sorry, user me may not run sudo on host." >&2; exit 1; }
fi
case "$1" in
  -n) [ "$QM_T_SUDO" = nopass ] && exit 0; echo "sudo: a password is required" >&2; exit 1;;
  -v) [ "$QM_T_SUDO" = nopass ] && exit 0
      { printf "[sudo] password for me: " >/dev/tty && read -r pw </dev/tty; } 2>/dev/null || {
        echo "sudo: a terminal is required to read the password" >&2; exit 1; }
      [ "$pw" = secret ] && exit 0; echo "sudo: 1 incorrect password attempt" >&2; exit 1;;
esac
exec env -i PATH="$PATH" QM_T_CALLS="$QM_T_CALLS" "$@"
''',
}


class Deps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        tree = os.path.join(self.dir, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        for name in ("deps.sh", "common.sh"):
            shutil.copy(os.path.join(ROOT, "scripts", name), os.path.join(tree, "scripts"))
        with open(os.path.join(tree, "scripts", "apt-packages.txt"), "w") as f:
            f.write("# wanted\nlibbar-dev\nlibfoo-dev\nxvfb\n")
        self.deps = os.path.join(tree, "scripts", "deps.sh")
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        self.calls = os.path.join(self.dir, "calls.log")
        self.build = os.path.join(self.dir, "build")

    def env(self, uid, sudo, first_run=False, missing=MISSING, inst=7):
        for name, body in STANDINS.items():
            if name == "sudo" and sudo is None:
                continue
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write("#!/bin/bash\n" + body)
            os.chmod(path, 0o755)
        os.makedirs(self.build, exist_ok=True)
        if not first_run:
            open(os.path.join(self.build, "build.ninja"), "w").close()
        # Everything of the real PATH but these tools: no real sudo, dpkg or apt-get is reachable.
        tools = os.path.join(self.dir, "tools")
        if not os.path.isdir(tools):
            os.makedirs(tools)
            for d in os.environ.get("PATH", "/usr/bin:/bin").split(":"):
                for name in os.listdir(d) if os.path.isdir(d) else ():
                    link = os.path.join(tools, name)
                    if name not in STANDINS and name not in ("apt", "su", "pkexec", "npx") and not os.path.lexists(link):
                        os.symlink(os.path.join(d, name), link)
        return {"PATH": self.bin + ":" + tools, "HOME": self.dir, "QM_BUILD_DIR": self.build,
                "QM_T_CALLS": self.calls, "QM_T_UID": str(uid), "QM_T_SUDO": sudo or "",
                "QM_T_MISSING": " ".join(missing), "QM_T_INST": str(inst), "LANG": "C.UTF-8"}

    def calls_of(self, *names):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return [line.rstrip("\n") for line in f if line.split(" ", 1)[0] in names]

    def run_without_terminal(self, env):
        # A session of its own: no controlling terminal, /dev/tty cannot be opened.
        p = subprocess.run(["bash", self.deps], env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           start_new_session=True)
        return p.returncode, p.stdout + p.stderr

    def run_at_terminal(self, env, answer):
        """Runs deps.sh on a pseudo-terminal, typing `answer` when sudo asks; returns status and output."""
        # Linux may drop what is still buffered on a pseudo-terminal when its last writer exits, so
        # the terminal stays open after deps.sh ends until its whole output, up to a marker, is read.
        done = b"[deps.sh ended]"
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(shutil.which("bash"), ["bash", "-c", f'bash "$0"; rc=$?; echo "{done.decode()}"; read -r _; exit $rc',
                                             self.deps], env)
        out, answered, released = b"", False, False
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
            if not answered and b"password for me:" in out:
                os.write(fd, answer.encode() + b"\n")
                answered = True
            if not released and done + b"\r\n" in out:
                os.write(fd, b"\n")
                released = True
        _, status = os.waitpid(pid, 0)
        if done in out:
            out = out[:out.index(done)]
        return os.waitstatus_to_exitcode(status), out.decode().replace("\r\n", "\n")

    def assert_installed(self, out, via_sudo):
        prefix = "sudo env DEBIAN_FRONTEND=noninteractive " if via_sudo else ""
        expected = []
        for step in ("dpkg --configure -a", "apt-get update -q -o DPkg::Lock::Timeout=600",
                     "apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 libfoo-dev xvfb"):
            if via_sudo:  # the stand-in drops what sudo itself was given, as env_reset does
                expected.append(f"sudo {prefix[5:]}{step} [noninteractive]")
            expected.append(f"{step} [noninteractive]")
        done = [c for c in self.calls_of("sudo", "dpkg", "apt-get") if " -s " not in c and not c.startswith("sudo -")]
        self.assertEqual(done, expected, out)
        said = [line for line in out.splitlines() if line.startswith("==> packages: ") and "password" not in line]
        self.assertEqual(said[:2], ["==> packages: 2 missing Debian packages; apt-get works out what they bring with them",
                                    "==> packages: installs 7 Debian packages with apt-get (2 missing, 5 they depend on)"])
        self.assertRegex(said[2], r"^==> packages: done in \d+s$")
        self.assertEqual(len(said), 3, out)
        # apt's own output goes to the log only.
        self.assertNotIn("Unpacking", out)
        with open(os.path.join(self.build, "packages.log")) as f:
            self.assertIn("Unpacking dep1", f.read())

    def assert_line_for_root(self, code, out, reason):
        self.assertEqual(code, 1, out)
        self.assertIn(reason, out)
        self.assertIn("run this as root, then run this command again:\n    " + INSTALL_LINE + "\n", out)
        self.assertNotIn("FAILED", out)
        self.assertEqual([c for c in self.calls_of("dpkg", "apt-get") if " -s " not in c], [], out)
        self.assertEqual([c for c in self.calls_of("sudo") if not c.startswith(("sudo -n true", "sudo -n -v", "sudo -v"))],
                         [], out)

    def test_root_and_usable_sudo_install_with_the_frontend_set(self):
        for uid, sudo in ((0, None), (0, "refused"), (1000, "nopass")):
            with self.subTest(uid=uid, sudo=sudo):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                code, out = self.run_without_terminal(self.env(uid, sudo))
                self.assertEqual(code, 0, out)
                self.assert_installed(out, via_sudo=uid != 0)
                self.assertNotIn("password", out)
                if uid == 0:
                    self.assertEqual(self.calls_of("sudo"), [], "root needs no sudo")

    def test_sudo_that_cannot_be_used_prints_the_line_for_root(self):
        # (sudo, at a terminal with this answer or without one, what the message says)
        refused = "sudo refuses this user (sudo's rules do not allow"
        cases = (("password", None, "sudo wants this user's password and this run has no terminal to type it at"),
                 ("refused", None, refused),
                 ("refused", "secret", refused),
                 ("password", "wrong", "sudo could not be used (no password given, or not the right one)"))
        for sudo, answer, reason in cases:
            with self.subTest(sudo=sudo, answer=answer):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                env = self.env(1000, sudo)
                code, out = self.run_without_terminal(env) if answer is None else self.run_at_terminal(env, answer)
                self.assert_line_for_root(code, out, reason)
                self.assertEqual(self.calls_of("sudo")[0], "sudo -n true []", "sudo is tried before it is used")
                if sudo == "refused":  # no password is announced for a user sudo refuses anyway
                    self.assertNotIn("password", out.replace("password attempt", ""))

    def test_password_at_a_terminal_is_announced_then_asked_once(self):
        code, out = self.run_at_terminal(self.env(1000, "password"), "secret")
        self.assertEqual(code, 0, out)
        announce = out.index("sudo asks for your password next; nothing goes on until it is typed")
        self.assertLess(announce, out.index("[sudo] password for me:"), "the wait is announced before the question")
        self.assertEqual(out.count("password for me:"), 1, out)
        self.assertEqual(self.calls_of("sudo")[:3], ["sudo -n true []", "sudo -n -v []", "sudo -v []"])
        self.assert_installed(out, via_sudo=True)

    def test_no_sudo_prints_the_line_for_root(self):
        code, out = self.run_without_terminal(self.env(1000, None))
        self.assert_line_for_root(code, out, "this user is not root and sudo is not installed")

    def test_first_run_opens_with_one_line(self):
        code, out = self.run_without_terminal(self.env(0, None, first_run=True))
        self.assertEqual(code, 0, out)
        said = [line for line in out.splitlines() if line.startswith("==> ")]
        self.assertEqual(said, ["==> packages: 2 missing Debian packages; apt-get works out what they bring with them",
                                "==> packages: first run: installs 7 Debian packages with apt-get (2 missing, 5 they "
                                "depend on), then builds for several minutes", said[2]], out)
        self.assertRegex(said[2], r"^==> packages: done in \d+s$")

    def test_counts_agree_with_their_words(self):
        # (missing, packages the simulation brings, the plan's line, the start line)
        cases = ((["xvfb"], 1, "1 missing Debian package;", "installs 1 Debian package with apt-get"),
                 (["xvfb"], 0, "1 missing Debian package;", "installs 1 Debian package with apt-get"),
                 (MISSING, 2, "2 missing Debian packages;", "installs 2 Debian packages with apt-get"),
                 (["xvfb"], 2, "1 missing Debian package;", "installs 2 Debian packages with apt-get (1 missing, 1 they "
                  "depend on)"))
        for missing, inst, plan, start in cases:
            with self.subTest(missing=missing, inst=inst):
                code, out = self.run_without_terminal(self.env(0, None, missing=missing, inst=inst))
                self.assertEqual(code, 0, out)
                self.assertIn(f"==> packages: {plan} apt-get", out)
                self.assertIn(f"==> packages: {start}\n", out)

    def test_npm_keeps_its_cache_logs_and_update_check_in_the_build_tree(self):
        ui = os.path.join(self.dir, "tree", "ui")
        os.makedirs(ui)
        with open(os.path.join(ui, "package-lock.json"), "w") as f:
            f.write("{}\n")
        code, out = self.run_without_terminal(self.env(0, None, missing=[]))
        self.assertEqual(code, 0, out)
        self.assertEqual(self.calls_of("npm")[-1], f"npm {self.build}/npm-cache {self.build}/npm-logs false")
        self.assertNotIn("added 3 packages", out)
        self.assertEqual([line for line in out.splitlines() if line.startswith("==> ")][0],
                         "==> interface packages: npm ci in ui/")

    def test_nothing_missing_says_nothing(self):
        code, out = self.run_without_terminal(self.env(1000, "password", missing=[]))
        self.assertEqual((code, out), (0, ""))
        self.assertEqual(self.calls_of("sudo", "dpkg", "apt-get"), [])


if __name__ == "__main__":
    unittest.main()
