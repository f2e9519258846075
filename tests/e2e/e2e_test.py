#!/usr/bin/python3
"""End-to-end tests of the program: the test build under Xvfb, on a private session bus, against the
fake ZeroTier API, with D-Bus fakes of the tray host, the notification server and the desktop portal.

Each test starts its own bus, X server, fake API and program and stops them all at the end.
"""
import argparse
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf

ARGS = None
TOKEN = "e2etoken0123456789abcdef"
HERE = os.path.dirname(os.path.abspath(__file__))
DARK_BG = (0x0C, 0x14, 0x1A)
LIGHT_BG = (0xE8, 0xEE, 0xF0)
LIGHT_SURFACE = (0xFF, 0xFF, 0xFF)  # the frame's main area in the light palette
STATUS_ADDRESS = "84256690a5"
# How long a test waits for something it expects: many times what it takes on a busy machine. A
# test fails only when the thing never happens, never because it was slow.
PATIENCE = 60.0


def wait_for(what, predicate, timeout=PATIENCE, step=0.1):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = predicate()
        if last:
            return last
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def page_mounted(s):
    """Whether the page in window "main" has mounted its interface (asked through the test build's page
    channel; False while the page or the channel is not there yet)."""
    try:
        obj = s.bus.get_object("com.tolvik.quellmar.TestPage", "/")
        return json.loads(str(obj.Run("return !!document.getElementById('app')?.firstElementChild",
                                      dbus_interface="org.quellmar.TestPage", timeout=PATIENCE)))
    except dbus.exceptions.DBusException:
        return False


def read_jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def fixture(name):
    with open(os.path.join(ARGS.fixtures, name)) as f:
        return json.load(f)


def dbusmenu_text(label):
    """What a tray host shows for a dbusmenu label, and its access key (None without one): "__" is one
    underscore, any other underscore is dropped and the first of them marks the next character."""
    out, key, i = [], None, 0
    while i < len(label):
        if label[i] == "_":
            if label[i + 1:i + 2] == "_":
                out.append("_")
                i += 2
                continue
            if key is None and i + 1 < len(label):
                key = label[i + 1]
            i += 1
            continue
        out.append(label[i])
        i += 1
    return "".join(out), key


def brightness_spread(png, box):
    """Difference between the brightest and the darkest pixel in box (x0, y0, x1, y1) of a screenshot."""
    pb = GdkPixbuf.Pixbuf.new_from_file(png)
    data = pb.get_pixels()
    stride, n = pb.get_rowstride(), pb.get_n_channels()
    x0, y0, x1, y1 = box
    values = [sum(data[y * stride + x * n + i] for i in range(3)) // 3
              for y in range(y0, y1) for x in range(x0, x1)]
    return max(values) - min(values)


def share_of_colour(png, rgb, tolerance=12):
    pb = GdkPixbuf.Pixbuf.new_from_file(png)
    data = pb.get_pixels()
    stride, n = pb.get_rowstride(), pb.get_n_channels()
    hits = total = 0
    for y in range(0, pb.get_height(), 4):
        row = y * stride
        for x in range(0, pb.get_width(), 4):
            p = row + x * n
            total += 1
            if all(abs(data[p + i] - rgb[i]) <= tolerance for i in range(3)):
                hits += 1
    return hits / total


class Session:
    """One private desktop: bus, X server, fake API, D-Bus fakes and the program."""

    def __init__(self, name, portal="none", watcher=False, notifications=False, lifecycle=None, token=True,
                 backend="x11"):
        """backend: "x11" (Xvfb) or "wayland" (a headless weston)."""
        self.procs = []
        self.backend = backend
        self.dir = tempfile.mkdtemp(prefix=f"qm-e2e-{name}-")
        self.name = name
        self.artifacts = os.path.join(ARGS.artifacts, name)
        os.makedirs(self.artifacts, exist_ok=True)
        self.home = os.path.join(self.dir, "home")
        self.run_dir = os.path.join(self.dir, "run")
        self.logs = os.path.join(self.dir, "logs")
        self.replies = os.path.join(self.dir, "replies")
        for d in (self.home, self.run_dir, self.logs, self.replies):
            os.makedirs(d, mode=0o700)
        try:
            self._start(portal, watcher, notifications, lifecycle, token)
        except BaseException:
            self.close()
            raise

    def home_env(self):
        """The session's home and XDG directories. Mesa's shader cache, for one, goes to the account's
        home from the password database, not to $HOME, unless XDG_CACHE_HOME names another place."""
        return {"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
                "XDG_STATE_HOME": os.path.join(self.home, ".local", "state")}

    def _spawn(self, argv, **kw):
        p = subprocess.Popen(argv, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def _start(self, portal, watcher, notifications, lifecycle, token):
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
        self.address = bus.stdout.readline().decode().strip()
        assert self.address, "no bus address"
        display = self._start_weston() if self.backend == "wayland" else self._start_xvfb()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            **self.home_env(),
            "DBUS_SESSION_BUS_ADDRESS": self.address,
            "XDG_RUNTIME_DIR": self.run_dir,
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
            **display,
        }
        # The service's side: replies, token and port in the test build's fixed data directory.
        self.write_reply("001_status.json", fixture("081_B_status_online.json"))
        self.write_reply("002_networks.json", fixture("120_B_network_list_two.json"))
        self.write_reply("003_peers.json", fixture("003_peer_list.json"))
        leave = fixture("030_network_delete_leave.json")
        leave["request"]["path"] = "/network/50752412800f9919"
        self.write_reply("004_leave.json", leave)
        port_file = os.path.join(self.dir, "port")
        self.api_log = os.path.join(self.logs, "api.jsonl")
        self._spawn([ARGS.fake, "--dir", self.replies, "--token", TOKEN, "--log", self.api_log, "--port-file", port_file],
                    stdout=subprocess.DEVNULL)
        port = wait_for("fake API port", lambda: open(port_file).read().strip() if os.path.exists(port_file) else "")
        zt_dir = os.path.join(ARGS.root, "zerotier-one")
        shutil.rmtree(ARGS.root, ignore_errors=True)
        os.makedirs(zt_dir)
        with open(os.path.join(zt_dir, "zerotier-one.port"), "w") as f:
            f.write(port)
        if token:
            with open(os.path.join(zt_dir, "authtoken.secret"), "w") as f:
                f.write(TOKEN)
        if lifecycle is not None:
            cfg = os.path.join(self.home, ".config", "quellmar")
            os.makedirs(cfg)
            with open(os.path.join(cfg, "lifecycle.json"), "w") as f:
                json.dump(lifecycle, f)
        fakes = ["/usr/bin/python3", os.path.join(HERE, "dbus_fakes.py"), "--log", self.logs, "--portal", portal]
        if watcher:
            fakes.append("--watcher")
        if notifications:
            fakes.append("--notifications")
        self._spawn(fakes, env=self.env)
        wait_for("D-Bus fakes", lambda: os.path.exists(os.path.join(self.logs, "ready")))
        self.bus = dbus.bus.BusConnection(self.address)

    def _start_xvfb(self):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                    pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            display = f.readline().strip()
        assert display, "Xvfb gave no display"
        return {"DISPLAY": ":" + display, "GDK_BACKEND": "x11"}

    def _start_weston(self):
        """A headless weston (software renderer, no outputs to show) with its socket in this session's
        XDG_RUNTIME_DIR; the kiosk shell shows each window over the whole output."""
        socket = "qm-wayland-0"
        log = os.path.join(self.artifacts, "weston.log")
        weston = self._spawn(["weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so",
                              "--width=1280", "--height=1024", "--idle-time=0", "--socket=" + socket,
                              "--log=" + log],
                             env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **self.home_env(),
                                  "XDG_RUNTIME_DIR": self.run_dir},
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            if weston.poll() is not None:
                raise AssertionError(f"weston ended with {weston.returncode}; see {log}")
            return os.path.exists(os.path.join(self.run_dir, socket))
        # Loading its modules on a busy machine can take a while: the socket comes only after them.
        wait_for("the compositor's socket", listening, timeout=4 * PATIENCE)
        return {"WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland"}

    def write_reply(self, name, capture):
        tmp = os.path.join(self.replies, name + ".tmp")
        with open(tmp, "w") as f:
            json.dump(capture, f)
        os.rename(tmp, os.path.join(self.replies, name))

    def start_program(self):
        out = open(os.path.join(self.artifacts, "program.log"), "ab")
        self.program = self._spawn([ARGS.program], env=self.env, stdout=out, stderr=subprocess.STDOUT)
        return self.program

    def launch_again(self):
        """Runs a second instance to its end and returns its exit status."""
        return subprocess.run([ARGS.program], env=self.env, timeout=PATIENCE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode

    def x11(self, *args):
        return subprocess.run([ARGS.x11, *args], env=self.env, capture_output=True, text=True, timeout=PATIENCE)

    def close_window(self):
        """Asks window "main" to close, as a window manager's close button does."""
        assert self.x11("close", "QuellMar").returncode == 0

    def close_and_wait_for_exit(self):
        """Closes window "main" and returns the program's exit status."""
        self.close_window()
        return self.program.wait(timeout=PATIENCE)

    def window_state(self):
        return self.x11("state", "QuellMar").stdout.strip()

    def screenshot(self, name):
        path = os.path.join(self.artifacts, name)
        assert self.x11("shot", path).returncode == 0
        return path

    def click_in_window(self, dx, dy):
        """Left click at (dx, dy) of window "main", through the X server as a pointer would."""
        x, y, _, _ = map(int, self.x11("geometry", "QuellMar").stdout.split())
        assert self.x11("click", f"{x + dx},{y + dy}").returncode == 0

    def stored_ui_settings(self):
        """The page's interface settings as the web view keeps them on disk (None while absent)."""
        db = os.path.join(self.home, ".local", "share", "com.tolvik.quellmar", "localstorage",
                          "quellmar_localhost_0.localstorage")
        if not os.path.exists(db):
            return None
        try:
            with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=1) as c:
                row = c.execute("SELECT value FROM ItemTable WHERE key = ?", ("quellmar.settings.v1",)).fetchone()
        except sqlite3.Error:
            return None
        if row is None:
            return None
        value = row[0]
        return value.decode("utf-16-le") if isinstance(value, bytes) else value

    def wait_for_background(self, rgb, name, timeout=PATIENCE):
        def painted():
            return share_of_colour(self.screenshot(name), rgb) > 0.10
        wait_for(f"page background {rgb}", painted, timeout=timeout, step=0.5)

    def requests(self):
        return read_jsonl(self.api_log)

    # --- tray (StatusNotifierItem + dbusmenu) ---

    def tray_item(self):
        regs = read_jsonl(os.path.join(self.logs, "watcher.jsonl"))
        return (regs[-1]["name"], regs[-1]["path"]) if regs else None

    def tray_props(self):
        name, path = self.tray_item()
        return self.bus.get_object(name, path).GetAll("org.kde.StatusNotifierItem", dbus_interface=dbus.PROPERTIES_IFACE)

    def menu(self):
        name, _ = self.tray_item()
        return self.bus.get_object(name, self.tray_props()["Menu"])

    def menu_layout(self):
        """(dbusmenu id, properties) of the visible top-level entries, as they are on the bus."""
        _, layout = self.menu().GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
        out = []
        for child in layout[2]:
            cid, props = int(child[0]), dict(child[1])
            if props.get("visible", True) is False or props.get("visible", 1) == 0:
                continue
            out.append((cid, props))
        return out

    def menu_entries(self):
        """(dbusmenu id, text a tray host shows or '-' for a separator, enabled) of the top level."""
        out = []
        for cid, props in self.menu_layout():
            if props.get("type") == "separator":
                out.append((cid, "-", True))
            else:
                out.append((cid, dbusmenu_text(str(props.get("label", "")))[0], bool(props.get("enabled", True))))
        return out

    def menu_labels(self):
        try:
            return [label for _, label, _ in self.menu_entries()]
        except dbus.exceptions.DBusException:
            return []

    def restart_watcher(self):
        """Ends the tray host's watcher and starts a new one under a new connection."""
        self.bus.call_blocking("org.quellmar.Test.Watcher", "/org/quellmar/Test/Watcher",
                               "org.quellmar.Test.Watcher", "Restart", "", ())

    def click(self, label):
        for cid, text, _ in self.menu_entries():
            if text == label:
                try:
                    self.menu().Event(dbus.Int32(cid), "clicked", dbus.String("", variant_level=1),
                                      dbus.UInt32(0), dbus_interface="com.canonical.dbusmenu")
                except dbus.exceptions.DBusException as e:
                    # "Quit" may end the program before the menu's reply leaves it; the caller
                    # checks how the program ended.
                    if label != "Quit" or e.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                        raise
                return
        raise AssertionError(f"no menu item {label!r} in {self.menu_labels()}")

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class ProgramTest(unittest.TestCase):
    def session(self, name, **kw):
        s = Session(name, **kw)
        self.addCleanup(s.close)
        return s

    def test_window_follows_desktop_theme_and_second_launch_hands_over(self):
        s = self.session("theme", portal="dark", token=False)
        s.start_program()
        # The page is served, its style sheet applied and its script run: the dark palette fills the window.
        s.wait_for_background(DARK_BG, "window-dark.png")
        self.assertEqual(s.window_state(), "mapped")
        # The desktop switches to light: the page's colour-scheme query follows.
        s.bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop").SetScheme(
            dbus.UInt32(2), dbus_interface="org.quellmar.Test")
        s.wait_for_background(LIGHT_BG, "window-light.png")
        # A second launch ends with 0 and leaves the first running.
        self.assertEqual(s.launch_again(), 0)
        self.assertIsNone(s.program.poll())
        # Without a token nothing is ever requested from the service.
        self.assertEqual(s.requests(), [])

    def test_theme_chosen_in_the_page_survives_a_restart(self):
        s = self.session("ui-settings", portal="dark")
        s.start_program()
        s.wait_for_background(DARK_BG, "settings-first-dark.png")
        wait_for("first stored settings",
                 lambda: s.stored_ui_settings() == '{"visibleMs":2000,"hiddenMs":15000,"theme":"system"}')
        # The theme toggle sits in the title strip (44px high), left of the 30px minimise button with its
        # 8px margin and the strip's 14px padding. The frame with the toggle replaces the setup wizard once
        # the first poll is in; until then the strip is the wizard's smooth background.
        toggle = (1040 - 14 - 30 - 8 - 30, 22)
        x, y, _, _ = map(int, s.x11("geometry", "QuellMar").stdout.split())
        box = (x + toggle[0] - 30, y + toggle[1] - 10, x + toggle[0] + 30, y + toggle[1] + 10)
        wait_for("the theme toggle drawn",
                 lambda: brightness_spread(s.screenshot("settings-toggle.png"), box) > 60, step=0.5)
        s.click_in_window(*toggle)
        s.wait_for_background(LIGHT_SURFACE, "settings-light.png")
        wait_for("light theme stored",
                 lambda: s.stored_ui_settings() == '{"visibleMs":2000,"hiddenMs":15000,"theme":"light"}')
        self.assertEqual(s.close_and_wait_for_exit(), 0)

        # Started again on the same dark desktop, the page applies the stored light theme, and keeps it.
        s.start_program()
        s.wait_for_background(LIGHT_SURFACE, "settings-after-restart.png")
        time.sleep(1)
        self.assertGreater(share_of_colour(s.screenshot("settings-after-restart-settled.png"), LIGHT_SURFACE), 0.10)
        self.assertEqual(s.stored_ui_settings(), '{"visibleMs":2000,"hiddenMs":15000,"theme":"light"}')

    def test_without_tray_closing_the_window_ends_the_program(self):
        s = self.session("no-tray")
        s.start_program()
        wait_for("window", lambda: s.window_state() == "mapped")
        wait_for("first poll", lambda: any(r["path"] == "/status" for r in s.requests()))
        self.assertEqual(s.close_and_wait_for_exit(), 0)

    def test_start_hidden_needs_a_tray_host(self):
        hidden = {"startOnLogin": False, "startHidden": True, "showTray": True}
        for host, expected in ((True, "unmapped"), (False, "mapped")):
            with self.subTest(tray_host=host):
                s = Session(f"start-hidden-{host}", watcher=host, lifecycle=hidden, token=False)
                try:
                    s.start_program()
                    wait_for("window", lambda: s.window_state() in ("mapped", "unmapped"))
                    if host:
                        wait_for("tray registration", s.tray_item)
                        wait_for("start-up menu", lambda: s.menu_labels() == ["Setup required", "-", "Open QuellMar",
                                                                              "Quit"])
                    time.sleep(2)
                    self.assertEqual(s.window_state(), expected)
                    self.assertIsNone(s.program.poll())
                finally:
                    s.close()

    def test_tray_labels_show_service_texts_unchanged(self):
        s = self.session("tray-labels", watcher=True,
                         lifecycle={"startOnLogin": False, "startHidden": False, "showTray": True})
        # Underscores would mark access keys on the bus, and "&" and angle brackets are markup elsewhere.
        listing = fixture("120_B_network_list_two.json")
        networks = json.loads(listing["response"]["body"])
        networks[0]["name"] = "lab_net__x_"
        networks[1]["name"] = "a&b <c>"
        networks[1]["status"] = "ACCESS_DENIED"
        listing["response"]["body"] = json.dumps(networks)
        listing["response"]["headers"].pop("Content-Length", None)
        s.write_reply("002_networks.json", listing)
        s.start_program()
        wait_for("tray registration", s.tray_item)
        shown = ["Online \u2014 " + STATUS_ADDRESS, "-", "Disconnect lab_net__x_ (OK)",
                 "Disconnect a&b <c> (ACCESS_DENIED)", "-", "Open QuellMar", "Quit"]
        wait_for("online menu", lambda: s.menu_labels() == shown)
        labels = [str(props["label"]) for _, props in s.menu_layout() if props.get("type") != "separator"]
        self.assertEqual([dbusmenu_text(label)[1] for label in labels], [None] * 5,
                         f"no label may carry an access key: {labels}")

    def test_tray_item_registers_again_with_a_restarted_host(self):
        s = self.session("tray-host-restart", watcher=True,
                         lifecycle={"startOnLogin": False, "startHidden": False, "showTray": True})
        program_log = os.path.join(s.artifacts, "program.log")
        log_start = os.path.getsize(program_log) if os.path.exists(program_log) else 0
        s.start_program()
        wait_for("tray registration", s.tray_item)
        online = ["Online \u2014 " + STATUS_ADDRESS, "-", "Disconnect open-lab (OK)",
                  "Disconnect quellmar-lab-2 (OK)", "-", "Open QuellMar", "Quit"]
        wait_for("online menu", lambda: s.menu_labels() == online)
        wait_for("window", lambda: s.window_state() == "mapped")
        s.close_window()
        wait_for("hidden window", lambda: s.window_state() == "unmapped")
        watcher_log = os.path.join(s.logs, "watcher.jsonl")
        for restart in (1, 2):
            registered = len(read_jsonl(watcher_log))
            s.restart_watcher()
            wait_for(f"registration with host {restart + 1}", lambda: len(read_jsonl(watcher_log)) > registered)
            wait_for("the same menu from the new host", lambda: s.menu_labels() == online)
        # The menu works through the new host: "Open QuellMar" shows the window again.
        s.click("Open QuellMar")
        wait_for("window shown again", lambda: s.window_state() == "mapped")
        self.assertIsNone(s.program.poll())
        s.click("Quit")
        self.assertEqual(s.program.wait(timeout=PATIENCE), 0)
        with open(program_log, errors="replace") as f:
            f.seek(log_start)
            log = f.read()
        self.assertNotIn("CRITICAL", log)

    def test_tray_menu_notifications_hiding_and_quit(self):
        s = self.session("tray", watcher=True, notifications=True,
                         lifecycle={"startOnLogin": False, "startHidden": False, "showTray": True})
        # The start-up menu, before any poll, is checked by test_start_hidden_needs_a_tray_host.
        s.start_program()
        wait_for("tray registration", s.tray_item)
        online = ["Online \u2014 " + STATUS_ADDRESS, "-", "Disconnect open-lab (OK)",
                  "Disconnect quellmar-lab-2 (OK)", "-", "Open QuellMar", "Quit"]
        wait_for("online menu", lambda: s.menu_labels() == online)
        entries = s.menu_entries()
        self.assertFalse(entries[0][2], "the status line is disabled")
        self.assertTrue(all(enabled for _, label, enabled in entries[1:] if label != "-"))
        self.assertEqual(str(s.tray_props()["Title"]), "QuellMar \u2014 online (" + STATUS_ADDRESS + ")")
        self.assertEqual(read_jsonl(os.path.join(s.logs, "notifications.jsonl")), [],
                         "the first successful cycle notifies nothing")

        # Choosing a network item leaves that network.
        s.click("Disconnect open-lab (OK)")
        wait_for("DELETE of the network", lambda: [r for r in s.requests()
                                                  if r["method"] == "DELETE"
                                                  and r["path"] == "/network/50752412800f9919"])
        # The service now lists one network: the next cycle notifies and the menu drops the item.
        listing = fixture("120_B_network_list_two.json")
        networks = json.loads(listing["response"]["body"])
        listing["response"]["body"] = json.dumps([n for n in networks if n["id"] != "50752412800f9919"])
        listing["response"]["headers"].pop("Content-Length", None)
        s.write_reply("901_networks_one.json", listing)
        notes = wait_for("a desktop notification",
                         lambda: read_jsonl(os.path.join(s.logs, "notifications.jsonl")))
        self.assertEqual(notes[0]["app"], "QuellMar")
        wait_for("menu without the left network", lambda: "Disconnect open-lab (OK)" not in s.menu_labels()
                 and "Disconnect quellmar-lab-2 (OK)" in s.menu_labels())

        # Closing the window with the tray icon hides it and switches to the hidden interval (15 s): the
        # switch starts one cycle at once (or, when a cycle was under way, right after it), and then
        # none comes for longer than the 2 s visible interval would allow four times over. The page
        # sends its intervals when it starts, which starts a cycle too: on a busy machine that can come
        # late, so the close waits for the page.
        wait_for("window", lambda: s.window_state() == "mapped")
        wait_for("the page started", lambda: page_mounted(s))
        closed_at = time.time() * 1000
        s.close_window()
        wait_for("hidden window", lambda: s.window_state() == "unmapped")
        time.sleep(9)
        self.assertIsNone(s.program.poll(), "closing with a tray icon must not end the program")
        polls = [r["timeMs"] - closed_at for r in s.requests() if r["path"] == "/status" and r["timeMs"] > closed_at]
        self.assertIn(len(polls), (1, 2), f"status requests after the close, ms: {polls}")

        # The hand-over method takes only (as argv, s cwd); anything else is an error and shows nothing.
        name, path, iface = ("com.tolvik.quellmar.SingleInstance", "/com/tolvik/quellmar/SingleInstance",
                             "org.SingleInstance.DBus")
        for method, signature, args in (("ExecuteCallback", "s", ("x",)), ("ExecuteCallback", "asi", ([], 1)),
                                        ("ExecuteCallback", "", ()), ("Other", "", ())):
            with self.assertRaises(dbus.exceptions.DBusException):
                s.bus.call_blocking(name, path, iface, method, signature, args)
        time.sleep(0.5)
        self.assertEqual(s.window_state(), "unmapped")

        # A second launch shows the window again and ends with 0.
        self.assertEqual(s.launch_again(), 0)
        wait_for("window shown again", lambda: s.window_state() == "mapped")
        s.screenshot("window-after-second-launch.png")

        # "Quit" ends the program with 0.
        s.click("Quit")
        self.assertEqual(s.program.wait(timeout=PATIENCE), 0)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for opt in ("--program", "--fake", "--x11", "--root", "--fixtures", "--artifacts"):
        ap.add_argument(opt, required=True)
    ARGS, rest = ap.parse_known_args()
    os.makedirs(ARGS.artifacts, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
