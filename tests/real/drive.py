#!/usr/bin/python3
"""The roads of the real-service check (tests/real/check.sh starts this as root inside node A's
network namespace, with A's service running).

Starts a session bus, Xvfb, the D-Bus fakes of the end-to-end tests (tray host and notification
server) and the test build of the program as the check's ordinary user, drives the page through the
page channel, and compares what the page shows with what the service's API answers. The replies that
show what the real service does are written to --captures in the fixtures' format.

Prints one line per road and a summary line; the last line's word is PASS or FAIL.
"""
import argparse
import http.client
import json
import os
import subprocess
import sys
import time
import traceback

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402  (the end-to-end tests' private desktop)
from harness import read_text as read  # noqa: E402

# How long a step waits for what it expects: many times what it takes on a busy machine.
PATIENCE = 90.0
ARGS = None
# The roads main() runs.
ROADS = 6


class RoadFailed(AssertionError):
    """A step of a road did not see what it waited for (as harness.wait_for's AssertionError)."""


def wait_for(what, predicate, timeout=PATIENCE, step=0.25):
    try:
        return harness.wait_for(what, predicate, timeout, step, tolerate=(
            OSError, http.client.HTTPException, dbus.exceptions.DBusException, ValueError))
    except AssertionError as e:
        raise RoadFailed(str(e)[:600]) from None


def log(text):
    with open(ARGS.log, "a") as f:
        f.write(f"[{time.strftime('%H:%M:%S')}] {text}\n")


class Api:
    """Node A's local API, by raw HTTP as the captures were made."""

    def __init__(self, data):
        self.data = data
        self.count = 0

    def port(self):
        return int(read(os.path.join(self.data, "zerotier-one.port")).strip())

    def token(self):
        return read(os.path.join(self.data, "authtoken.secret")).strip()

    def call(self, method, path, body=None, port=None, capture=None, note=""):
        port = port or self.port()
        data = None if body is None else json.dumps(body, separators=(",", ":"))
        headers = {"Host": f"127.0.0.1:{port}", "User-Agent": "capture/1.0", "Accept": "*/*",
                   "X-ZT1-Auth": self.token()}
        if data is not None:
            headers["Content-Type"] = "application/json"
            headers["Content-Length"] = str(len(data.encode()))
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        started = time.monotonic()
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for k, v in headers.items():
                conn.putheader(k, v)
            conn.endheaders(data.encode() if data is not None else None)
            resp = conn.getresponse()
            raw = resp.read().decode()
        finally:
            conn.close()
        if capture:
            self.count += 1
            try:
                json.loads(raw)
                valid = True
            except ValueError:
                valid = False
            record = {
                "request": {"method": method, "path": path, "headers": headers, "body": data},
                "response": {"status": resp.status, "reason": resp.reason, "httpVersion": "HTTP/1.1",
                             "headers": dict(resp.getheaders()), "body": raw},
                "meta": {"node": "A", "capturedAt": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                         "bodyBytes": len(raw.encode()), "bodyIsValidJson": valid, "framing": "content-length",
                         "serverClosedConnectionAfterResponse": resp.getheader("Connection") == "close",
                         "elapsedMs": round((time.monotonic() - started) * 1000, 1), "note": note},
            }
            with open(os.path.join(ARGS.captures, f"{self.count:02d}_{capture}.json"), "w") as f:
                json.dump(record, f, indent=2)
                f.write("\n")
        if resp.status != 200:
            raise http.client.HTTPException(f"{method} {path}: {resp.status}")
        return json.loads(raw) if raw else None

    def get(self, path, **kw):
        return self.call("GET", path, **kw)

    def post(self, path, body, **kw):
        return self.call("POST", path, body=body, **kw)


def desktop():
    """The private desktop with the tray host and the notification server, everything on it run as the
    check's user; the page's scripts get the card finder below too."""
    desk = harness.Session("real", ARGS, workdir=os.path.join(ARGS.work, "desktop"), home=ARGS.home,
                           user=ARGS.user, watcher=True, notifications=True, artifacts=ARGS.work, log=ARGS.log,
                           patience=PATIENCE, root=ARGS.root, display=ARGS.display)
    desk.page_prelude = harness.PAGE_HELPERS + NET_CARD
    return desk


def screenshot(desk, name):
    """A screenshot for the log's reader; none when the X server is gone."""
    try:
        desk.screenshot(name)
    except (AssertionError, OSError, subprocess.SubprocessError):
        pass


def js(value):
    return json.dumps(value)


# The card of network `id`: cards show the id only unfolded, so a folded one is opened on the way
# (the check joins one network at a time).
NET_CARD = """
const netCard = (id) => {
  const cards = [...document.querySelectorAll('.kelm')];
  const card = cards.find((k) => k.textContent.includes(id));
  if (card) return card;
  cards.map((k) => k.querySelector('.head[aria-expanded="false"]')).find(Boolean)?.click();
  return null;
};
"""


def linked(api):
    """Whether B (the moon's node) is among A's peers with a path; a reason when it is not there
    within the time a first contact takes on a busy machine."""
    seen = []

    def b_with_path():
        peers = api.get("/peer")
        seen[:] = [f"{p['address']} ({len(p.get('paths') or [])} paths)" for p in peers]
        return any(p["address"] == ARGS.moon and p.get("paths") for p in peers)
    try:
        wait_for("B among A's peers with a path", b_with_path, timeout=2 * PATIENCE, step=1)
        return None
    except AssertionError:
        return f"B {ARGS.moon} absent from A's peers with a path (A's peers: {', '.join(seen) or 'none'})"


def service_pid():
    pid = read(os.path.join(ARGS.data, "zerotier-one.pid")).strip()
    if pid.isdigit() and read(f"/proc/{pid}/comm").strip() == "zerotier-one":
        return int(pid)
    return None


DASHBOARD = """
const facts = Object.fromEntries([...document.querySelectorAll('.fact')].map(
  (f) => [f.querySelector('.f-l').textContent.trim(), f.querySelector('.f-v').textContent.trim()]));
const svc = document.querySelector('.card.service .svc-state');
return {address: document.querySelector('.addr')?.textContent.trim(),
        state: document.querySelector('.state-main')?.textContent.trim(),
        version: facts['Version'], networks: facts['Networks'],
        service: svc ? svc.textContent.trim() : null,
        banner: !!byText('Start service')};
"""


def dashboard(desk):
    desk.page("return nav('Dashboard')")
    return desk.page_until("the dashboard", "if (!document.querySelector('.addr')) return null;" + DASHBOARD)


def running_and_following(desk, since):
    """The program reaches the service: the dashboard says Running, without the banner, at three
    looks a few seconds apart, the first of them at least `since` seconds from now."""
    time.sleep(since)
    seen = []

    def ok():
        d = dashboard(desk)
        seen.append(d)
        return d["service"] == "Running" and not d["banner"]
    wait_for("the dashboard at Running", ok)
    for _ in range(2):
        time.sleep(3)
        d = dashboard(desk)
        if d["service"] != "Running" or d["banner"]:
            raise RoadFailed(f"the dashboard left Running again: {d}")
    return seen[-1]


# --- the roads -----------------------------------------------------------------------------------

def road_wizard(desk, api):
    desk.start_program(log=ARGS.log)
    desk.page_until("the wizard's Grant access", "return !!byText('Grant access')")
    desk.page("return click('Grant access')")
    desk.page_until("the dashboard after Grant access", "return !!document.querySelector('nav[aria-label=Main]')")
    token = read(os.path.join(ARGS.home, ".zeroTierOneAuthToken")).strip()
    if token != api.token():
        raise RoadFailed("the user's token copy differs from the service's authtoken.secret")
    status = api.get("/status")
    networks = api.get("/network")
    want = {"address": status["address"], "version": status["version"],
            "state": "Online" if status["online"] else "Offline", "networks": f"{len(networks)} kelmed"}
    last = []

    def equal():
        last[:] = [dashboard(desk)]
        return all(last[0].get(k) == v for k, v in want.items())
    try:
        wait_for("the dashboard's values equal to the API's", equal)
    except AssertionError:
        raise RoadFailed(f"the dashboard shows {last[0] if last else None}, the API {want}")
    shown = last[0]
    screenshot(desk, "dashboard.png")
    return f"address {shown['address']}, version {shown['version']}, {shown['state']}, {shown['networks']}"


def road_join(desk, api, state):
    created = api.post(f"/controller/network/{ARGS.controller}______",
                       {"name": "lab", "private": True, "v4AssignMode": {"zt": True},
                        "ipAssignmentPools": [{"ipRangeStart": "10.147.20.10", "ipRangeEnd": "10.147.20.200"}],
                        "routes": [{"target": "10.147.20.0/24", "via": None}]})
    nwid = created["id"]
    state["nwid"] = nwid
    desk.page("return nav('Networks')")
    desk.page(f"fill('Join a network — 16-digit ID', {js(nwid)}); return true")
    desk.page_until("Join enabled", "return !!byText('Join') && !byText('Join').disabled")
    notes_before = len(desk.notes())
    desk.page("return click('Join')")
    # The service's own view: requesting, then refused until the controller admits the node.
    seen = []

    def status_now():
        net = api.get(f"/network/{nwid}")
        if not seen or seen[-1] != net["status"]:
            seen.append(net["status"])
            name = {"REQUESTING_CONFIGURATION": "network_get_requesting",
                    "ACCESS_DENIED": "network_get_access_denied"}.get(net["status"])
            if name:
                api.get(f"/network/{nwid}", capture=name, note=f"A joined {nwid} of its own controller, "
                        f"not yet authorized: status {net['status']}")
                api.get("/network", capture=name.replace("get", "list"), note=f"the list while {net['status']}")
        return net["status"] == "ACCESS_DENIED"
    wait_for("the service's ACCESS_DENIED", status_now, step=0.2)
    pending = desk.page_until("the card's Requesting pill",
                              f"const c = netCard({js(nwid)}); return c && c.textContent.includes('Requesting')")
    # Several of the program's cycles while the join is refused.
    time.sleep(8)
    api.post(f"/controller/network/{nwid}/member/{ARGS.controller}", {"authorized": True})
    wait_for("the service's OK", lambda: api.get(f"/network/{nwid}")["status"] == "OK")
    desk.page_until("the card's Made fast pill",
                    f"const c = netCard({js(nwid)}); return c && c.textContent.includes('Made fast')")
    problems = []
    # The four permissions: each switch sends its key and the service's config follows.
    labels = desk.page(f"return [...netCard({js(nwid)}).querySelectorAll('[role=switch]')]"
                       ".map((s) => s.getAttribute('aria-label'))")
    keys = {"Managed addresses": "allowManaged", "Global routes": "allowGlobal", "Default route": "allowDefault",
            "DNS": "allowDNS"}
    flipped = []
    for label in labels:
        key = next((k for l, k in keys.items() if label.startswith(l)), None)
        if key is None:
            problems.append(f"unknown permission switch {label!r}")
            continue
        before = api.get(f"/network/{nwid}")[key]
        desk.page(f"return flip({js(label)}, netCard({js(nwid)}))")
        wait_for(f"the service's {key} at {not before}", lambda: api.get(f"/network/{nwid}")[key] is (not before))
        desk.page_until(f"the {label} switch at {not before}",
                        f"return switchOf({js(label)}, netCard({js(nwid)})).getAttribute('aria-checked') === "
                        f"{js(str(not before).lower())}")
        flipped.append(f"{key}={str(not before).lower()}")
    if len(flipped) != 4:
        problems.append(f"{len(flipped)} permissions switched, not 4: {labels}")
    desk.page(f"return click('Leave network', netCard({js(nwid)}))")
    desk.page_until("the confirmation", f"return !!byText('Yes, leave', netCard({js(nwid)}))")
    desk.page(f"return click('Yes, leave', netCard({js(nwid)}))")
    wait_for("the service without the network", lambda: all(n["id"] != nwid for n in api.get("/network")))
    desk.page_until("the card gone", f"return !netCard({js(nwid)})")
    # Whatever the program said from the join on; a notification may come a little after its cycle.
    time.sleep(4)
    said = [n.get("body", "") for n in desk.notes()[notes_before:]]
    removed = [b for b in said if "removed" in b]
    if removed:
        problems.append(f"a refused join was announced as a removal: {removed[0]!r}")
    detail = (f"{nwid}: service {' -> '.join(seen)} -> OK, page Requesting then Made fast; {', '.join(flipped)}; "
              f"left; notified: {' | '.join(said)}")
    if problems:
        raise RoadFailed(detail + "; " + "; ".join(problems))
    return detail


def link(up):
    subprocess.run(["ip", "link", "set", "za0", "up" if up else "down"], check=True)


MOON_CARD = "const c = cardOf({id}); return c ? {{text: c.textContent, count: document.querySelector('.synced')?.textContent.trim()}} : null"


def road_moon(desk, api):
    moon = ARGS.moon
    problems = []
    # B cannot be reached while the orbit is asked for: the orbit stays pending for as long as needed.
    link(False)
    try:
        desk.page("return nav('Moons')")
        desk.page_until("the Moons view", "return !!document.querySelector('input[aria-label=\"Moon world ID / seed\"]')")
        desk.page(f"fill('Moon world ID / seed', {js(moon)}); return true")
        desk.page_until("Orbit enabled", "return !!byText('Orbit') && !byText('Orbit').disabled")
        desk.page("return click('Orbit')")
        wait_for("the service's waiting moon", lambda: api.get(f"/moon/{moon}") is not None)
        listed = api.get("/moon", capture="moon_list_while_waiting",
                         note=f"A orbits B's moon {moon}, B unreachable: the waiting moon is not listed")
        api.get(f"/moon/{moon}", capture="moon_get_while_waiting", note="the same moon asked for by id")
        if any(m["id"].endswith(moon) for m in listed):
            problems.append("the service listed the waiting moon")
        try:
            shown = desk.page_until("the pending moon in the view",
                                    MOON_CARD.format(id=js(moon)) + "", timeout=20)
            pending = "Waiting" in shown["text"] and shown["count"] == "1 orbited"
            if not pending:
                problems.append(f"the pending moon shows without its Waiting pill or count ({shown['count']})")
        except AssertionError:
            count = desk.page("return document.querySelector('.synced')?.textContent.trim()")
            problems.append(f"the pending orbit is not shown (view: {count})")
    finally:
        link(True)
    wait_for("the service's listed moon", lambda: any(m["id"].endswith(moon) and m["roots"] for m in api.get("/moon")),
             timeout=3 * PATIENCE, step=1)
    api.get("/moon", capture="moon_list_after_world_arrived", note=f"B's moon {moon} once its world arrived")
    try:
        desk.page_until("the listed moon in the open view",
                        f"const c = cardOf({js(moon)}); return c && !c.textContent.includes('Waiting') && "
                        "document.querySelector('.synced')?.textContent.trim() === '1 orbited'")
    except AssertionError:
        problems.append("the open view does not show the moon once the service lists it")
        desk.page("return nav('Dashboard')")
        desk.page("return nav('Moons')")
        desk.page_until("the listed moon after reopening the view", f"return !!cardOf({js(moon)})")
    desk.page_until("the moon's Deorbit", f"cardOf({js(moon)}); return !!byText('Deorbit')")
    desk.page("return click('Deorbit')")
    desk.page_until("the confirmation", "return !!byText('Yes')")
    desk.page("return click('Yes')")
    wait_for("the service without the moon", lambda: not api.get("/moon"))
    desk.page_until("the view at 0 orbited", "return document.querySelector('.synced')?.textContent.trim() === '0 orbited'")
    detail = f"moon {moon}: service waiting and unlisted, then listed; deorbited"
    if problems:
        raise RoadFailed(detail + "; " + "; ".join(problems))
    return detail


def road_port(desk, api, new_port=9995):
    old = api.port()
    desk.page("return nav('Advanced')")
    desk.page_until("the Apply button", "return !!byText('Apply')")
    desk.page(f"fill('Primary port', {js(str(new_port))}); return true")
    desk.page_until("Apply enabled", "return !!byText('Apply') && !byText('Apply').disabled")
    desk.page("return click('Apply')")
    desk.page_until("Confirm", "return !!byText('Confirm')")
    desk.page("return click('Confirm')")
    local_conf = os.path.join(ARGS.data, "local.conf")
    wait_for("local.conf with the new port",
             lambda: json.loads(read(local_conf)).get("settings", {}).get("primaryPort") == new_port)
    wait_for("the port file at the new port", lambda: api.port() == new_port)
    status = wait_for("the service on the new port", lambda: api.get("/status", port=new_port))
    api.get("/status", port=new_port, capture="status_after_port_move",
            note=f"after local.conf moved primaryPort {old} -> {new_port} and the service restarted")
    try:
        api.get("/status", port=old)
        raise RoadFailed(f"the service still answers on {old}")
    except (OSError, http.client.HTTPException):
        pass
    settings = status["config"]["settings"]
    if settings.get("primaryPort") != new_port:
        raise RoadFailed(f"the status reply names primaryPort {settings.get('primaryPort')}")
    desk.page_until("Apply again", "return !!byText('Apply')")
    try:
        running_and_following(desk, since=10)
    except AssertionError as e:
        raise RoadFailed(f"service on {new_port} (port file {api.port()}); the program does not follow: {e}")
    return f"{old} -> {new_port}: local.conf, port file and API moved; the program follows"


def put_port_back(api, port=9993):
    """Puts the service back on its first port by hand, so that the next road starts as the first did."""
    local_conf = os.path.join(ARGS.data, "local.conf")
    conf = json.loads(read(local_conf))
    if conf.get("settings", {}).get("primaryPort", port) == port and api.port() == port:
        return
    conf.setdefault("settings", {})["primaryPort"] = port
    with open(local_conf, "w") as f:
        json.dump(conf, f, indent=2)
    subprocess.run(["/usr/bin/systemctl", "restart", "zerotier-one"], check=True)
    wait_for("the port file back at the first port", lambda: api.port() == port)
    wait_for("the service on the first port", lambda: api.get("/status", port=port))
    log(f"service put back on port {port} by hand")


SECONDARY = "return switchOf('Secondary port')?.getAttribute('aria-checked') ?? null"


def advanced_secondary(desk):
    """The Advanced view opened anew (it loads the node settings each time): its secondary switch. A
    load that failed while the service restarted is asked again with the view's Retry."""
    desk.page("return nav('Dashboard')")
    desk.page("return nav('Advanced')")
    return desk.page_until("the Advanced view's secondary switch",
                           "if (byText('Retry')) { click('Retry'); return null; } " + SECONDARY) == "true"


def apply_secondary(desk, api, on):
    """Flips the secondary switch to `on`, applies and confirms; waits for local.conf and the restarted
    service to say so. Returns the service's settings after the restart."""
    first = service_pid()
    desk.page("return flip('Secondary port')")
    desk.page_until(f"the switch at {on}", SECONDARY.replace("?? null", f"=== {js(str(on).lower())}"))
    desk.page_until("Apply enabled", "return !!byText('Apply') && !byText('Apply').disabled")
    desk.page("return click('Apply')")
    desk.page_until("Confirm", "return !!byText('Confirm')")
    desk.page("return click('Confirm')")
    local_conf = os.path.join(ARGS.data, "local.conf")
    wait_for(f"local.conf with allowSecondaryPort {on}",
             lambda: json.loads(read(local_conf)).get("settings", {}).get("allowSecondaryPort") is on)
    wait_for("a new service process", lambda: service_pid() not in (None, first))
    return wait_for(f"the service's status with allowSecondaryPort {on}",
                    lambda: (lambda s: s if s.get("allowSecondaryPort") is on else None)(
                        api.get("/status")["config"]["settings"]))


def road_secondary(desk, api):
    """The secondary port switched off in the Advanced view: after the service's restart the view shows
    it off, though the service still reports the port it chose; then on again the same way."""
    running_and_following(desk, since=0)  # on the port the road before left the service on
    if not advanced_secondary(desk):
        apply_secondary(desk, api, True)
        if not advanced_secondary(desk):
            raise RoadFailed("the secondary port, switched on and applied, shows off")
    settings = apply_secondary(desk, api, False)
    api.get("/status", capture="status_secondary_off",
            note="after the program switched the secondary port off (allowSecondaryPort false) and the "
                 "service restarted")
    # The view's own reload after Apply may fall in the restart; opened anew it asks the new service.
    time.sleep(3)
    if advanced_secondary(desk):
        raise RoadFailed(f"the view shows the secondary port on after the restart (service: "
                         f"allowSecondaryPort {settings.get('allowSecondaryPort')}, secondaryPort "
                         f"{settings.get('secondaryPort')})")
    off_port = settings.get("secondaryPort")
    apply_secondary(desk, api, True)
    time.sleep(3)
    if not advanced_secondary(desk):
        raise RoadFailed("the view shows the secondary port off after switching it on again")
    running_and_following(desk, since=0)
    return (f"off: local.conf and status allowSecondaryPort false (secondaryPort {off_port}), the view off "
            f"after the restart; on again the same way")


def road_service(desk, api):
    done = []
    first = service_pid()
    d = dashboard(desk)
    if d["service"] != "Running":
        desk.page_until("Running before Stop", "return document.querySelector('.card.service .svc-state')"
                        "?.textContent.trim() === 'Running'")
    desk.page_until("Stop enabled", "const b = byText('Stop', document.querySelector('.card.service'));"
                    " return !!b && !b.disabled")
    desk.page("return click('Stop', document.querySelector('.card.service'))")
    wait_for("the service stopped", lambda: service_pid() is None)
    desk.page_until("the dashboard at Not responding",
                    "return document.querySelector('.card.service .svc-state')?.textContent.trim() === 'Not responding'"
                    " && !!byText('Start service')")
    done.append("stop")
    enabled = "const b = byText('{}', document.querySelector('.card.service')); return !!b && !b.disabled"
    desk.page_until("Start enabled", enabled.format("Start"))
    desk.page("return click('Start', document.querySelector('.card.service'))")
    wait_for("the service started", service_pid)
    wait_for("the service answering", lambda: api.get("/status"))
    running_and_following(desk, since=0)
    started = service_pid()
    done.append("start")
    desk.page_until("Restart enabled", enabled.format("Restart"))
    desk.page("return click('Restart', document.querySelector('.card.service'))")
    wait_for("a new service process", lambda: service_pid() not in (None, started))
    wait_for("the service answering", lambda: api.get("/status"))
    running_and_following(desk, since=3)
    done.append("restart")
    asked = [line.split(" ", 2)[2] for line in read(os.path.join(ARGS.work, "systemctl.log")).splitlines()]
    for verb in ("stop", "start", "restart"):
        if f"{verb} zerotier-one" not in asked:
            raise RoadFailed(f"systemctl was never asked to {verb}: {asked}")
    return f"{' '.join(done)} through pkexec and polkit (pids {first} -> {started} -> {service_pid()})"


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for opt in ("--program", "--x11", "--root", "--user", "--home", "--data", "--work", "--captures", "--moon",
                "--controller", "--log"):
        ap.add_argument(opt, required=True)
    ap.add_argument("--display", type=int)
    ARGS = ap.parse_args()
    api = Api(ARGS.data)
    results = []
    desk = None

    # The roads need the two nodes in touch (the orbit most of all): a setup fault is told apart.
    unlinked = linked(api)
    if unlinked:
        line = f"setup: nodes not linked: {unlinked}"
        print(line, flush=True)
        log(line)
        print(f"real-service check: FAIL (setup: nodes not linked; no road run); log: {ARGS.log}", flush=True)
        return 1
    log(f"setup: nodes linked: B {ARGS.moon} among A's peers with a path")

    def road(name, fn, *args):
        try:
            detail = fn(*args)
            results.append((name, True))
            line = f"road {name}: PASS ({detail})"
        except Exception as e:  # one road's failure is reported and the next road runs
            results.append((name, False))
            log(traceback.format_exc())
            line = f"road {name}: FAIL ({e})" if isinstance(e, AssertionError) else f"road {name}: FAIL ({type(e).__name__}: {e})"
            if desk is not None:
                screenshot(desk, f"fail-{name}.png")
        print(line, flush=True)
        log(line)

    state = {}
    try:
        desk = desktop()
        road("setup wizard, Grant access, dashboard", road_wizard, desk, api)
        road("join, pending, authorize, permissions, leave", road_join, desk, api, state)
        road("orbit pending then listed, deorbit", road_moon, desk, api)
        road("port change followed", road_port, desk, api)
        try:
            put_port_back(api)
        except Exception as e:
            log(f"putting the port back failed: {e}")
        road("secondary off, apply, the view shows it off after the restart", road_secondary, desk, api)
        road("stop, start, restart", road_service, desk, api)
    except Exception as e:
        log(traceback.format_exc())
        print(f"driver stopped: {type(e).__name__}: {e}", flush=True)
    finally:
        if desk is not None:
            desk.close(timeout=10)
    passed = sum(1 for _, ok in results if ok)
    outcome = "PASS" if results and passed == len(results) == ROADS else "FAIL"
    failed = [name for name, ok in results if not ok]
    print(f"real-service check: {outcome} ({passed} of {ROADS} roads passed"
          f"{'; failed: ' + '; '.join(failed) if failed else ''}); captures in {ARGS.captures}", flush=True)
    return 0 if outcome == "PASS" else 1


if __name__ == "__main__":
    sys.exit(main())
