#!/usr/bin/python3
"""The program on a Wayland desktop: the test build with GDK's Wayland backend on a headless weston
that each test starts itself (its socket in the test's own XDG_RUNTIME_DIR), on a private session bus,
against the fake ZeroTier API and the D-Bus fakes of e2e_test.py.

Weston's headless output offers only Mesa's software rasteriser, and its EGL has no pbuffer config:
the program must still find that out and paint without the GPU. What the page shows is read through
the test build's page channel, the window's visibility through the page's own visibility state.
"""
import json
import os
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



if __name__ == "__main__":
    e2e_test.main()
