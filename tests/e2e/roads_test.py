#!/usr/bin/python3
"""The user's main roads through the page of the real program (test build), end to end.

The page is driven through the test build's page channel (a session-bus object that runs a script in
the page of window "main", with harness.PAGE_HELPERS in scope): buttons are clicked and fields filled the way the page's own handlers
receive them, and what the page shows is read back. Around it: the fake ZeroTier API, the D-Bus fakes of
e2e_test.py, and stand-ins for `pkexec` (in the session's data directory of the test build) and `systemctl` (first on
PATH) that record what they were asked to run.
"""
import json
import os
import signal
import stat
import sys
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_test  # noqa: E402  (the sessions, fakes and helpers of the other end-to-end tests)
from e2e_test import PATIENCE, Session, fixture, wait_for  # noqa: E402
from harness import read_text  # noqa: E402,F401  (also for the other end-to-end tests)

NEW_NWID = "a1b2c3d4e5f60718"
MOON_SEED = "5075241280"


class Roads(Session):
    """A session with the stand-ins for the elevated program and systemctl."""

    def __init__(self, name, **kw):
        super().__init__(name, **kw)
        self.stubs = os.path.join(self.dir, "bin")
        os.makedirs(self.stubs)
        self.elevated_log = os.path.join(self.logs, "pkexec.log")
        self.systemctl_log = os.path.join(self.logs, "systemctl.log")
        self.delay_file = os.path.join(self.dir, "pkexec-delay")
        self.stopped_marker = os.path.join(self.dir, "service-stopped")
        token_copy = os.path.join(self.dir, "elevated-token")
        with open(token_copy, "w") as f:
            f.write(e2e_test.TOKEN + "\n")
        # The stand-in pkexec logs its arguments, waits when asked to (a password prompt left open),
        # prints the service's token for the copy, and runs the local.conf script itself.
        self._script(os.path.join(self.root, "pkexec"), f"""#!/bin/sh
printf '%s\\n' "$*" >> '{self.elevated_log}'
if [ -f '{self.delay_file}' ]; then sleep "$(cat '{self.delay_file}')"; fi
case "$1" in
  /usr/bin/cat) cat '{token_copy}' ;;
  /usr/bin/systemctl) rm -f '{self.stopped_marker}' ;;
  /usr/bin/sh) exec "$@" ;;
  *) exit 127 ;;
esac
printf 'done %s\\n' "$1" >> '{self.elevated_log}'
""")
        self._script(os.path.join(self.stubs, "systemctl"), f"""#!/bin/sh
printf '%s\\n' "$*" >> '{self.systemctl_log}'
if [ "$1" = is-active ] && [ -f '{self.stopped_marker}' ]; then exit 3; fi
exit 0
""")
        self.env["PATH"] = self.stubs + ":" + self.env["PATH"]

    @staticmethod
    def _script(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)

    # --- what the program did ---

    def elevated(self):
        return read_text(self.elevated_log).splitlines()

    def sent(self, method, path):
        return [r for r in self.requests() if r["method"] == method and r["path"] == path]

    def config_file(self, name):
        path = os.path.join(self.home, ".config", "quellmar", name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            try:
                return json.load(f)
            except ValueError:
                return None

    def set_networks(self, networks):
        listing = fixture("120_B_network_list_two.json")
        listing["response"]["body"] = json.dumps(networks)
        listing["response"]["headers"].pop("Content-Length", None)
        self.write_reply("500_networks.json", listing)

    def fake_api(self):
        return self.api.proc

    def web_processes(self):
        """Pids of the program's WebKitWebProcess children (any depth)."""
        children = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{pid}/comm") as f:
                    comm = f.read().strip()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append((int(pid), comm))
        out, todo = [], [self.program.pid]
        while todo:
            for pid, comm in children.get(todo.pop(), []):
                todo.append(pid)
                if comm.startswith("WebKitWebProces"):
                    out.append(pid)
        return out


class PageRoadsTest(e2e_test.SessionTest):
    session_class = Roads

    def test_main_roads_through_the_page(self):
        s = self.session("roads", token=False, watcher=True, notifications=True,
                         lifecycle={"startOnLogin": False, "startHidden": False, "showTray": True})
        s.start_program()

        # First start without a token: the wizard offers "Grant access"; the elevated copy runs and the
        # dashboard follows.
        s.page_until("the wizard's Grant access", "return !!byText('Grant access')")
        self.assertEqual(s.requests(), [], "nothing is asked of the service before there is a token")
        s.page("return click('Grant access')")
        s.page_until("the dashboard", "return !!document.querySelector('nav[aria-label=Main]')")
        self.assertIn("/usr/bin/cat " + os.path.join(s.root, "zerotier-one", "authtoken.secret"),
                      s.elevated())
        with open(os.path.join(s.home, ".zeroTierOneAuthToken")) as f:
            self.assertEqual(f.read().strip(), e2e_test.TOKEN)
        s.screenshot("dashboard.png")

        # Join from the Networks view: the POST reaches the service, the card shows, and the next poll
        # that lists the network brings the "Joined" notification.
        networks = json.loads(fixture("120_B_network_list_two.json")["response"]["body"])
        joined = json.loads(fixture("022_network_join_unreachable.json")["response"]["body"])
        s.write_reply("400_join.json", fixture("022_network_join_unreachable.json"))
        s.page("return nav('Networks')")
        s.page_until("the network cards", f"return !!cardOf({json.dumps(networks[0]['name'])})")
        s.page(f"fill('Join a network — 16-digit ID', {json.dumps(NEW_NWID)}); return true")
        s.page_until("Join enabled", "return !!byText('Join') && !byText('Join').disabled")
        s.page("return click('Join')")
        wait_for("the join POST", lambda: s.sent("POST", "/network/" + NEW_NWID))
        s.set_networks(networks + [joined])
        s.page_until("the joined network's card", "return document.querySelectorAll('.kelm').length === 3")
        wait_for("the Joined notification",
                 lambda: [n for n in s.notes() if "Joined" in n.get("summary", "") + n.get("body", "")])

        # A permission switch sends exactly that one key.
        target, target_name = networks[0]["id"], networks[0]["name"]
        s.write_reply("401_set.json", {
            "request": {"method": "POST", "path": "/network/" + target},
            "response": {"status": 200, "headers": {"Content-Type": "application/json"},
                         "body": json.dumps(dict(networks[0], allowDNS=not networks[0]["allowDNS"]))}})
        s.page_until("the card's switches", f"return !!switchOf('DNS', cardOf({json.dumps(target_name)}))")
        s.page(f"return flip('DNS', cardOf({json.dumps(target_name)}))")
        posts = wait_for("the setting POST", lambda: s.sent("POST", "/network/" + target))
        self.assertEqual(json.loads(posts[0]["body"]), {"allowDNS": not networks[0]["allowDNS"]})

        # Leaving asks first; "Yes, leave" sends the DELETE. The card's buttons wait while the setting's
        # request is under way, so the page must have its answer first.
        leave = f"byText('Leave network', cardOf({json.dumps(target_name)}))"
        s.page_until("Leave network enabled", f"return !!{leave} && !{leave}.disabled")
        s.page(f"return click('Leave network', cardOf({json.dumps(target_name)}))")
        s.page_until("the confirmation", f"return !!byText('Yes, leave', cardOf({json.dumps(target_name)}))")
        self.assertEqual(s.sent("DELETE", "/network/" + target), [], "nothing leaves before the confirmation")
        s.page(f"return click('Yes, leave', cardOf({json.dumps(target_name)}))")
        wait_for("the leave DELETE", lambda: s.sent("DELETE", "/network/" + target))

        # Orbit a moon, then deorbit it after the confirmation.
        s.write_reply("410_moons.json", fixture("004_moon_list_empty.json"))
        s.write_reply("411_orbit.json", fixture("073_B_moon_orbit.json"))
        s.write_reply("412_deorbit.json", fixture("130_B_moon_delete_orbited.json"))
        s.page("return nav('Moons')")
        s.page(f"fill('Moon world ID / seed', {json.dumps(MOON_SEED)}); return true")
        s.page_until("Orbit enabled", "return !!byText('Orbit') && !byText('Orbit').disabled")
        s.write_reply("413_moons_one.json", fixture("078_B_moon_list_loaded.json"))
        s.page("return click('Orbit')")
        orbit = wait_for("the orbit POST", lambda: s.sent("POST", "/moon/" + MOON_SEED))
        self.assertEqual(json.loads(orbit[0]["body"] or "{}").get("seed"), MOON_SEED)
        s.page_until("the moon's Deorbit", "cardOf('5075241280'); return !!byText('Deorbit')")
        s.page("return click('Deorbit')")
        s.page_until("the confirmation", "return !!byText('Yes')")
        s.page("return click('Yes')")
        wait_for("the deorbit DELETE", lambda: [r for r in s.requests()
                                                if r["method"] == "DELETE" and r["path"].startswith("/moon/")])

        # Apply node settings with a slow elevated program: the page stays live and shows its busy
        # state while the program runs, and the rewrite arrives in local.conf.
        s.page("return nav('Advanced')")
        s.page_until("the Apply button", "return !!byText('Apply')")
        s.page("return flip('Port mapping')")
        s.page("return click('Apply')")
        with open(s.delay_file, "w") as f:
            f.write("4")
        before = len(s.elevated())
        s.page("return click('Confirm')")
        wait_for("the elevated rewrite to start", lambda: len(s.elevated()) > before)
        busy = s.page("return !!buttons().find((b) => b.textContent.trim() === 'Applying…' && b.disabled)")
        self.assertTrue(busy, "the busy state shows while the elevated program runs")
        self.assertFalse(any(line.startswith("done /usr/bin/sh") for line in s.elevated()),
                         "the page answered while the elevated program was still running")
        s.screenshot("applying.png")
        os.unlink(s.delay_file)
        local_conf = os.path.join(s.root, "zerotier-one", "local.conf")
        written = wait_for("local.conf written", lambda: read_text(local_conf))
        self.assertIs(json.loads(written)["settings"]["portMappingEnabled"], False)
        wait_for("the service restart", lambda: "restart zerotier-one" in read_text(s.systemctl_log))
        s.page_until("Apply again", "return !!byText('Apply')")

        # Settings: start hidden, tray off and on, notification switches; each lands in its file.
        s.page("return nav('Settings')")
        s.page_until("the settings", "return !!switchOf('Start hidden')")
        s.page("return flip('Start hidden')")
        wait_for("start hidden stored", lambda: (s.config_file("lifecycle.json") or {}).get("startHidden") is True)
        s.page("return flip('Show tray icon')")
        wait_for("tray off stored", lambda: (s.config_file("lifecycle.json") or {}).get("showTray") is False)
        wait_for("tray icon hidden", lambda: str(s.tray_props()["Status"]) == "Passive")
        s.page("return flip('Show tray icon')")
        wait_for("tray on stored", lambda: (s.config_file("lifecycle.json") or {}).get("showTray") is True)
        wait_for("tray icon shown", lambda: str(s.tray_props()["Status"]) == "Active")
        s.page("return flip('Relay warnings')")
        wait_for("a notification switch stored",
                 lambda: (s.config_file("notifications.json") or {}).get("relayWarnings") is not None)
        relay = s.config_file("notifications.json")["relayWarnings"]
        s.page("return flip('Enable notifications')")
        wait_for("notifications off stored", lambda: (s.config_file("notifications.json") or {}).get("enabled") is False)
        self.assertEqual(s.config_file("notifications.json")["relayWarnings"], relay)

        # The service stops: the banner offers Start service, which runs the elevated start; once the
        # service answers again the banner goes.
        port = int(read_text(os.path.join(s.root, "zerotier-one", "zerotier-one.port")))
        fake = s.fake_api()
        open(s.stopped_marker, "w").close()
        os.killpg(fake.pid, signal.SIGTERM)
        fake.wait(timeout=PATIENCE)
        s.page("return nav('Dashboard')")
        s.page_until("the service banner", "return !!byText('Start service')")
        s.page("return click('Start service')")
        wait_for("the elevated start", lambda: "/usr/bin/systemctl start zerotier-one" in s.elevated())
        s.procs.append(s.api.start(port))
        s.page_until("the banner gone", "return !byText('Start service')")
        s.screenshot("after-roads.png")

    def test_page_comes_back_after_its_web_process_ends(self):
        s = self.session("revival")
        log = os.path.join(s.artifacts, "program.log")
        earlier = len(read_text(log))  # the artifacts keep the logs of earlier runs

        def program_log():
            return read_text(log)[earlier:]

        s.start_program()
        s.page_until("the dashboard", "return !!document.querySelector('nav[aria-label=Main]')")
        s.page("return nav('Networks')")
        pids = wait_for("the web process", s.web_processes)
        # Xvfb offers only Mesa's software rasteriser: the program notices and paints without GL, so no
        # GPU painting or GL compositor thread runs in the web process.
        self.assertIn("is a software rasteriser", program_log())
        for pid in pids:
            threads = {read_text(f"/proc/{pid}/task/{t}/comm").strip() for t in os.listdir(f"/proc/{pid}/task")}
            self.assertEqual({t for t in threads if t.startswith(("SkiaGPUWorker", "eadedCompositor", "llvmpipe"))},
                             set(), threads)
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        # The page starts again from the beginning, loads the snapshot and answers a command.
        wait_for("a new web process", lambda: s.web_processes() and not set(s.web_processes()) & set(pids))
        s.page_until("the dashboard again",
                     "return !!document.querySelector('nav[aria-label=Main]') && !byText('Join')")
        answer = s.page("return JSON.parse(await window.webkit.messageHandlers.quellmar.postMessage("
                        "JSON.stringify({cmd: 'get_snapshot', args: {}})))")
        self.assertIn("ok", answer)
        self.assertEqual(answer["ok"]["status"]["address"], e2e_test.STATUS_ADDRESS)
        polls_before = len(s.sent("GET", "/status"))
        wait_for("polling goes on", lambda: len(s.sent("GET", "/status")) > polls_before + 1)
        self.assertIsNone(s.program.poll())
        s.screenshot("after-revival.png")

        # A page that keeps losing its web process is brought back a few times a minute only; then the
        # window shows a plain message instead of the page and loads it no more. Killed as soon as each
        # new process appears, the budget runs out within a few kills.
        # After the last allowed revival no new process comes: the loop waits for whichever comes first,
        # the give-up in the log or a new web process whose page answers. A process killed while it is
        # still being launched takes WebKit's side of the program down with it (it finds no pid on its
        # socket), so each is killed only once its page runs.
        def revived_or_given_up():
            if "too many restarts" in program_log():
                return True
            self.assertIsNone(s.program.poll(), "the program ended")
            procs = s.web_processes()
            try:
                return procs if procs and s.page("return 1") == 1 else None
            except dbus.exceptions.DBusException:
                return None

        for _ in range(8):
            current = wait_for("a page brought back or given up", revived_or_given_up, step=0.2)
            if current is True:
                break
            for pid in current:
                os.kill(pid, signal.SIGKILL)
            wait_for("the killed process gone", lambda: not set(s.web_processes()) & set(current))
            time.sleep(0.5)
        wait_for("the page given up", lambda: "too many restarts" in program_log())
        with self.assertRaises(dbus.exceptions.DBusException) as raised:
            s.page("return 1")
        self.assertIn("no page", str(raised.exception))
        self.assertIsNone(s.program.poll(), "the program goes on without its page")
        s.screenshot("page-given-up.png")


if __name__ == "__main__":
    # The same options as the other end-to-end tests; unittest runs this module's tests.
    e2e_test.main()
