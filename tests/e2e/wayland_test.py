#!/usr/bin/python3
"""The program on a Wayland desktop: the test build with GDK's Wayland backend on a headless weston
that each test starts itself (its socket in the test's own XDG_RUNTIME_DIR), on a private session bus,
against the fake ZeroTier API and the D-Bus fakes of e2e_test.py. Bringing the window forward with a
launcher's activation token runs on a headless sway, which (unlike weston 10) speaks xdg-activation.

Weston's headless output offers only Mesa's software rasteriser, and its EGL has no pbuffer config:
the program must still find that out and paint without the GPU. What the page shows is read through
the test build's page channel, the window's visibility through the page's own visibility state.
"""
import json
import os
import pwd
import subprocess
import sys
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_test  # noqa: E402
import harness  # noqa: E402
import roads_test  # noqa: E402
from e2e_test import PATIENCE, STATUS_ADDRESS, fixture, wait_for  # noqa: E402

# Threads of WebKit's GPU painting and GL compositing, and Mesa's software rasteriser, as
# /proc/<pid>/task/*/comm shows them (the kernel keeps 15 bytes of a thread's name; WebKit keeps
# the end of a longer one, "ThreadedCompositor" becoming "eadedCompositor").
GPU_THREADS = ("SkiaGPUWorker", "eadedCompositor", "llvmpipe")
DARK = "rgb(12, 20, 26)"
LIGHT = "rgb(232, 238, 240)"


class WaylandSession(roads_test.Roads):
    def __init__(self, name, **kw):
        super().__init__(name, backend="wayland", **kw)

    def program_log(self):
        return roads_test.read_text(os.path.join(self.artifacts, "program.log"))

    def gpu_threads(self):
        """Names of GPU threads in the program's web processes, with the pids looked at."""
        pids = wait_for("the web process", self.web_processes)
        found = set()
        for pid in pids:
            for task in os.listdir(f"/proc/{pid}/task"):
                name = roads_test.read_text(f"/proc/{pid}/task/{task}/comm").strip()
                if name.startswith(GPU_THREADS):
                    found.add(name)
        return found, pids

    def visibility(self):
        try:
            return self.page("return document.visibilityState")
        except dbus.exceptions.DBusException:
            return None


class SwaySession(WaylandSession):
    """The same desktop with the program on a headless sway beside the session's (idle) weston. Sway
    refuses to run as root: under root it runs as the unprivileged account nobody, whose sockets this
    process (root) and the program can still reach."""

    def __init__(self, name, **kw):
        super().__init__(name, **kw)
        try:
            self._start_sway()
        except BaseException:
            self.close()
            raise

    def _start_sway(self):
        account = pwd.getpwnam("nobody") if os.geteuid() == 0 and self.uid is None else None
        run = os.path.join(self.dir, "sway")
        os.makedirs(run, mode=0o700)
        config = os.path.join(run, "config")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution 1280x1024\nxwayland disable\n")
        if account:
            os.chmod(self.dir, 0o711)  # nobody passes through to its own directory, and no further
            for path in (run, config):
                os.chown(path, account.pw_uid, account.pw_gid)
        self.swaysock = os.path.join(run, "ipc.sock")
        env = {"PATH": self.env["PATH"], "HOME": run, "XDG_RUNTIME_DIR": run, "SWAYSOCK": self.swaysock,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        argv = ["sway", "-c", config]
        if account:
            argv = ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--clear-groups",
                    "--", *argv]
        with open(os.path.join(self.artifacts, "sway.log"), "ab") as log:
            sway = self.spawn(argv, env=env, stdout=log, stderr=log)

        def display():
            if sway.poll() is not None:
                raise AssertionError(f"sway ended with {sway.returncode}; see sway.log in the artifacts")
            names = [n for n in os.listdir(run) if n.startswith("wayland-") and not n.endswith(".lock")]
            return os.path.join(run, names[0]) if names and os.path.exists(self.swaysock) else None
        self.env["WAYLAND_DISPLAY"] = wait_for("sway's sockets", display, timeout=4 * self.patience)

    def sway(self, *args):
        """swaymsg's answer (JSON) to one message."""
        out = subprocess.run(["swaymsg", "-s", self.swaysock, "-r", *args], capture_output=True, text=True,
                             timeout=self.patience)
        self.assertion(out.returncode == 0, f"swaymsg {args}: {out.stdout}{out.stderr}")
        return json.loads(out.stdout) if out.stdout.strip() else None

    @staticmethod
    def assertion(ok, message):
        if not ok:
            raise AssertionError(message)

    def view(self):
        """(workspace name, node) of the program's window in sway's tree, or None while it has none."""
        def walk(node, workspace):
            if node.get("type") == "workspace":
                workspace = node["name"]
            if node.get("type") == "con" and node.get("name") == harness.TITLE:
                return workspace, node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child, workspace)
                if found:
                    return found
            return None
        return walk(self.sway("-t", "get_tree"), None)

    def window(self):
        """The same, (None, {}) while the window has none."""
        return self.view() or (None, {})

    def focused_workspace(self):
        return next(w["name"] for w in self.sway("-t", "get_workspaces") if w["focused"])

    def token(self):
        """An activation token from sway, as a launcher gets one for the program it starts."""
        helper = os.path.join(os.path.dirname(self.tools.x11), "qm-wayland-token")
        out = subprocess.run([helper], env={"WAYLAND_DISPLAY": self.env["WAYLAND_DISPLAY"]}, capture_output=True,
                             text=True, timeout=self.patience)
        self.assertion(out.returncode == 0 and out.stdout.strip(), f"no token: {out.stderr}")
        return out.stdout.strip()

    def launch_with(self, env):
        """Runs a second instance with `env` added to its environment; its exit status."""
        return subprocess.run([self.tools.program], env={**self.env, **env}, timeout=self.patience,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


class WaylandTest(e2e_test.SessionTest):
    session_class = WaylandSession

    def test_page_window_and_software_painting(self):
        s = self.session("wayland-page", portal="dark")
        log_before = len(s.program_log())  # the artifacts keep the logs of earlier runs
        s.start_program()
        s.page_until("the dashboard", "return !!document.querySelector('nav[aria-label=Main]')")
        self.assertEqual(s.visibility(), "visible")
        self.assertEqual(s.page("return location.protocol"), "quellmar:")

        # The probe found the software rasteriser on weston's display, so nothing in the web
        # process paints or composites through GL.
        self.assertRegex(s.program_log()[log_before:], r'GL renderer "llvmpipe[^"]*" is a software rasteriser')
        found, pids = s.gpu_threads()
        self.assertEqual(found, set(), f"GPU threads in web processes {pids}")

        # The page shows the service's values and follows the desktop's colour scheme.
        s.page_until("the node's address", f"return text().includes('{STATUS_ADDRESS}')")
        background = "return getComputedStyle(document.body).backgroundColor === '{}'"
        s.page_until("the dark palette", background.format(DARK))
        s.bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop").SetScheme(
            dbus.UInt32(2), dbus_interface="org.quellmar.Test")
        s.page_until("the light palette", background.format(LIGHT))

        # A second launch ends with 0 and leaves the first running, its page still answering.
        self.assertEqual(s.launch_again(), 0)
        self.assertIsNone(s.program.poll())
        self.assertEqual(s.visibility(), "visible")

    def test_start_hidden_tray_menu_and_quit(self):
        s = self.session("wayland-tray", watcher=True, notifications=True,
                         lifecycle={"startOnLogin": False, "startHidden": True, "showTray": True})
        s.start_program()
        wait_for("tray registration", s.tray_item)
        online = e2e_test.ONLINE_MENU
        wait_for("online menu", lambda: s.menu_labels() == online)
        self.assertEqual(str(s.tray_props()["Title"]), "QuellMar \u2014 online (" + STATUS_ADDRESS + ")")
        # With a tray host the window starts hidden, its page loaded behind it.
        wait_for("the hidden page", lambda: s.visibility() == "hidden")
        time.sleep(2)
        self.assertEqual(s.visibility(), "hidden")

        # "Open QuellMar" shows it.
        s.click("Open QuellMar")
        wait_for("the shown page", lambda: s.visibility() == "visible")

        # Choosing a network item leaves that network; the next cycle notifies and drops the item.
        s.click("Disconnect open-lab (OK)")
        wait_for("DELETE of the network", lambda: s.sent("DELETE", "/network/50752412800f9919"))
        networks = json.loads(fixture("120_B_network_list_two.json")["response"]["body"])
        s.set_networks([n for n in networks if n["id"] != "50752412800f9919"])
        wait_for("a desktop notification", s.notes)
        wait_for("menu without the left network", lambda: "Disconnect open-lab (OK)" not in s.menu_labels())

        # "Quit" ends the program with 0.
        s.click("Quit")
        self.assertEqual(s.program.wait(timeout=PATIENCE), 0)

    def test_a_portal_that_comes_after_the_program_is_read(self):
        """The desktop's dark preference reaches the page when the settings portal starts after the
        program: started by the bus on the program's behalf, or on its own later. The stand-in sends
        no change signal: only a read brings the preference."""
        background = "return getComputedStyle(document.body).backgroundColor === '{}'"
        for case in ("started on demand", "started later on its own"):
            with self.subTest(case):
                s = self.session("wayland-late-portal")
                portal_logs = os.path.join(s.dir, "portal-logs")
                os.makedirs(portal_logs)
                if s.uid is not None:
                    os.chown(portal_logs, s.uid, s.uid)
                portal = ["/usr/bin/python3", harness.DBUS_FAKES, "--log", portal_logs, "--portal", "dark"]
                if case == "started on demand":
                    # The session bus looks for services in the session's XDG_DATA_HOME.
                    services = os.path.join(s.env["XDG_DATA_HOME"], "dbus-1", "services")
                    os.makedirs(services)
                    with open(os.path.join(services, "org.freedesktop.portal.Desktop.service"), "w") as f:
                        f.write("[D-BUS Service]\nName=org.freedesktop.portal.Desktop\n"
                                f"Exec={' '.join(portal)}\n")
                    s.start_program()
                else:
                    s.start_program()
                    s.page_until("the light palette without a portal", background.format(LIGHT))
                    s.spawn(portal)
                s.page_until("the dark palette", background.format(DARK))
                self.assertTrue(os.path.exists(os.path.join(portal_logs, "ready")))



class ActivationTest(e2e_test.SessionTest):
    session_class = SwaySession

    def move_away(self, s):
        s.sway("workspace", "here")
        s.sway(f'[title="^{harness.TITLE}$"]', "move", "container", "to", "workspace", "away")
        wait_for("the window on another workspace", lambda: s.window()[0] == "away")
        self.assertEqual(s.focused_workspace(), "here")

    def test_a_second_launch_brings_the_window_forward_with_its_launchers_token(self):
        s = self.session("sway-activation", watcher=True,
                         lifecycle={"startOnLogin": False, "startHidden": False, "showTray": True})
        s.start_program()
        s.page_until("the dashboard", "return !!document.querySelector('nav[aria-label=Main]')")
        wait_for("the window in sway's tree", s.view)

        # Texts that are no tokens go no further than the second launch or the first instance:
        # the first goes on presenting its window as without a token.
        self.move_away(s)
        for bad in ("", "two words", "x" * 5000, "line\nbreak"):
            self.assertEqual(s.launch_with({"XDG_ACTIVATION_TOKEN": bad}), 0)
        self.assertIsNone(s.program.poll())
        self.assertEqual(s.visibility(), "visible")

        # Sway's own rule for an activation of a window out of sight: mark it urgent.
        self.assertFalse(s.window()[1]["urgent"])
        self.assertEqual(s.launch_with({"XDG_ACTIVATION_TOKEN": s.token()}), 0)
        wait_for("the window marked urgent", lambda: s.window()[1].get("urgent"))

        # Told to focus activated windows, sway shows the window's workspace and focuses it, for
        # a token the launcher gave as either variable.
        s.sway("focus_on_window_activation", "focus")
        for variable in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"):
            with self.subTest(variable):
                self.move_away(s)
                self.assertEqual(s.launch_with({variable: s.token()}), 0)
                wait_for("the window focused", lambda: s.window()[1].get("focused"))
                self.assertEqual(s.focused_workspace(), "away")

        # Closed to the tray, the window comes back, focused, with the next launch.
        s.sway(f'[title="^{harness.TITLE}$"]', "kill")
        wait_for("the hidden page", lambda: s.visibility() == "hidden")
        self.assertIsNone(s.view())
        self.assertEqual(s.launch_with({"XDG_ACTIVATION_TOKEN": s.token()}), 0)
        wait_for("the window shown and focused", lambda: s.window()[1].get("focused"))
        self.assertEqual(s.visibility(), "visible")


if __name__ == "__main__":
    e2e_test.main()
