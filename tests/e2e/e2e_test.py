#!/usr/bin/python3
"""End-to-end tests of the program: the test build under Xvfb, on a private session bus, against the
fake ZeroTier API, with D-Bus fakes of the tray host, the notification server and the desktop portal.

Each test starts its own bus, X server, fake API and program and stops them all at the end.
"""
import argparse
import json
import os
import sqlite3
import sys
import time
import unittest

import dbus
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402  (the private desktop)
from harness import PATIENCE, dbusmenu_text, read_jsonl, wait_for  # noqa: E402,F401  (also for the other modules)

ARGS = None
TOKEN = "e2etoken0123456789abcdef"
DARK_BG = (0x0C, 0x14, 0x1A)
LIGHT_BG = (0xE8, 0xEE, 0xF0)
LIGHT_SURFACE = (0xFF, 0xFF, 0xFF)  # the frame's main area in the light palette
STATUS_ADDRESS = "84256690a5"
# The tray menu while the node is online with the captured networks.
ONLINE_MENU = ["Online \u2014 " + STATUS_ADDRESS, "-", "Disconnect open-lab (OK)",
               "Disconnect quellmar-lab-2 (OK)", "-", "Open QuellMar", "Quit"]


def fixture(name):
    with open(os.path.join(ARGS.fixtures, name)) as f:
        return json.load(f)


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


class Session(harness.Session):
    """A desktop of the end-to-end tests with the program's service: the fake API answering with the
    captured replies (a status, two networks and their peers, and the leave of one of them).

    token: whether the test build finds the service's token."""

    def __init__(self, name, token=True, **kw):
        super().__init__(name, ARGS, artifacts=os.path.join(ARGS.artifacts, name), **kw)
        # The data directory of the test build is the session's own (self.root); ARGS.root names
        # the latest session's for the modules that read it from there.
        ARGS.root = self.root
        leave = fixture("030_network_delete_leave.json")
        leave["request"]["path"] = "/network/50752412800f9919"
        try:
            self.serve(TOKEN, {"001_status.json": fixture("081_B_status_online.json"),
                               "002_networks.json": fixture("120_B_network_list_two.json"),
                               "003_peers.json": fixture("003_peer_list.json"), "004_leave.json": leave},
                       give_token=token)
        except BaseException:
            self.close()
            raise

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


class SessionTest(unittest.TestCase):
    """Tests that each start sessions of `session_class`, closed when the test ends."""

    session_class = Session

    def session(self, name, **kw):
        s = self.session_class(name, **kw)
        self.addCleanup(s.close)
        return s


class ProgramTest(SessionTest):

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
        x, y, _, _ = s.window_geometry()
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
                    # Start-up has ended once the page has mounted: the window was hidden (or not)
                    # before the page loaded, and the page sees itself as the window shows it.
                    visibility = "hidden" if expected == "unmapped" else "visible"
                    s.page_until(f"the page mounted, {visibility}",
                                 "return !!document.getElementById('app')?.firstElementChild"
                                 f" && document.visibilityState === '{visibility}'")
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
        online = ONLINE_MENU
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
        online = ONLINE_MENU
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
        s.page_channel.until("the page started", "return !!document.getElementById('app')?.firstElementChild")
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
    for opt in ("--program", "--fake", "--x11", "--fixtures", "--artifacts"):
        ap.add_argument(opt, required=True)
    ARGS, rest = ap.parse_known_args()
    os.makedirs(ARGS.artifacts, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
