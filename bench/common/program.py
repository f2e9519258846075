"""Shared pieces of the whole-program benches: the private desktop of the end-to-end tests
(tests/e2e/harness.py: Xvfb, session bus, D-Bus fakes, a home of its own), the fake ZeroTier service
with generated replies, the test build of the program or the bare WebKitGTK window, the X helper's
frame-by-frame watch of a window, and what /proc says about every process of their tree.

Nothing here asserts a figure; the bench scripts print them.
"""
import argparse
import atexit
import contextlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
E2E = os.path.join(SOURCE, "tests", "e2e")
sys.path.insert(0, E2E)
import harness  # noqa: E402
from harness import TITLE, wait_for  # noqa: E402,F401  (wait_for raises AssertionError on time-out)
TOKEN = "benchtoken0123456789abcdef"
CLK_TCK = os.sysconf("SC_CLK_TCK")
# The bare windows (bin/qm-bare-webkit) the benches compare with, and their options: WebKit's default
# settings, and the program's own settings where the session's GL is a software rasteriser.
BARES = {"bare": [], "bare-nogpu": ["--no-gpu"]}

# Stopped with SIGTERM, a bench unwinds like on ^C, so the desktop, the service and the program it
# started (each in a session of its own) are stopped too.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
# How long a script in the page may take: handing tens of thousands of peers to it takes a while.
PAGE_PATIENCE = 120


class Build:
    """The programs of a build directory the benches drive."""

    def __init__(self, build_dir):
        self.dir = os.path.abspath(build_dir)
        b = os.path.join(self.dir, "bin")
        self.program = os.path.join(b, "quellmar-e2e")
        self.bare = os.path.join(b, "qm-bare-webkit")
        self.fake = os.path.join(b, "fake-zerotier")
        self.x11 = os.path.join(b, "qm-x11-helper")  # also the frame-by-frame watch (`watch`)
        self.parse = os.path.join(b, "qm-parse-files")
        self.guard = os.path.join(b, "guard_bench")  # the listener check's micro-bench
        # The test build's data directory (QM_E2E_ROOT): this bench's own, so a bench runs beside the
        # tests and the other benches.
        self.root = bench_root()
        self.artifacts = os.path.join(self.dir, "bench-artifacts")
        missing = [p for p in (self.program, self.bare, self.fake, self.x11) if not os.path.exists(p)]
        if missing:
            raise SystemExit(f"not built: {', '.join(missing)}")

    @contextlib.contextmanager
    def root_lock(self):
        """Kept for the bench scripts that enter it: the data directory is this bench's own, shared with
        nobody, so nothing waits here."""
        yield

    def set_service(self, port=None, token=None):
        """What the program finds in the service's data directory: a port file and a token, or nothing."""
        harness.point_program_at(self.root, port, token)


_root = None


def bench_root():
    """The test build's data directory for this bench process, made on first use under the temporary
    directory and removed when the bench ends. Every Desktop's programs are pointed at it."""
    global _root
    if _root is None:
        _root = tempfile.mkdtemp(prefix="qm-bench-root-")
        atexit.register(shutil.rmtree, _root, ignore_errors=True)
    return _root


# --- replies of the fake service -------------------------------------------------------------------

def status_body(online=True):
    return json.dumps({
        "address": "a1b2c3d4e5", "clock": int(time.time() * 1000),
        "config": {"settings": {"allowTcpFallbackRelay": True, "portMappingEnabled": True, "primaryPort": 9993,
                                "softwareUpdate": "disable"}},
        "online": online, "planetWorldId": 149604618, "planetWorldTimestamp": 1738848951118,
        "publicIdentity": "a1b2c3d4e5:0:" + "5c1f9a4b0e7d3c2a" * 8, "tcpFallbackActive": False,
        "version": "1.14.2", "versionBuild": 0, "versionMajor": 1, "versionMinor": 14, "versionRev": 2,
    }, separators=(",", ":"))


def networks_body(count):
    out = []
    for i in range(count):
        nid = f"{0x8056c2e21c000000 + i:016x}"
        out.append({
            "allowDNS": False, "allowDefault": False, "allowGlobal": False, "allowManaged": True,
            "assignedAddresses": [f"10.{i % 250}.0.2/24", f"fd80:56c2:e21c:{i:04x}::2/88"], "bridge": False,
            "broadcastEnabled": True, "dhcp": False, "dns": {"domain": "", "servers": []}, "id": nid,
            "mac": f"ba:9a:5c:12:34:{i % 256:02x}", "mtu": 2800,
            "multicastSubscriptions": [{"adi": 0, "mac": "ff:ff:ff:ff:ff:ff"}], "name": f"network-{i}",
            "netconfRevision": 12, "nwid": nid, "portDeviceName": f"zt{i:08x}", "portError": 0,
            "routes": [{"flags": 0, "metric": 0, "target": f"10.{i % 250}.0.0/24", "via": None}], "status": "OK",
            "type": "PRIVATE"})
    return json.dumps(out, separators=(",", ":"))


def peers_body(count, shift=0):
    """`count` peers; a different `shift` changes every peer's latency (and so every row)."""
    now = int(time.time() * 1000)
    out = []
    for i in range(count):
        path = {"active": True, "expired": False, "lastReceive": now, "lastSend": now, "trustedPathId": 0}
        out.append({
            "address": f"{0x1000000000 + i * 7919:010x}", "isBonded": False, "latency": (i * 37 + shift) % 300,
            "paths": [dict(path, address=f"203.0.113.{i % 250}/9993", localSocket=1, preferred=True),
                      dict(path, address=f"2001:db8::{i:x}/9993", localSocket=2, preferred=False)],
            "role": "PLANET" if i < 4 else "LEAF", "tunneled": False, "version": "1.14.2", "versionMajor": 1,
            "versionMinor": 14, "versionRev": 2})
    return json.dumps(out, separators=(",", ":"))


class FakeService(harness.FakeApi):
    """fake-zerotier on 127.0.0.1 with generated replies.

    changing: every peer's latency differs on each poll (the peer list is rewritten after every
    request for it). hung: the service accepts connections and never answers.
    """

    def __init__(self, build, workdir, peers=5, networks=2, changing=False, hung=False):
        super().__init__(build.fake, os.path.join(workdir, "service"), TOKEN)
        self.build = build
        self.peers, self.networks, self.changing = peers, networks, changing
        self.delay = 3_600_000 if hung else 0
        self.shift = 0
        self.bodies = {}
        self.write("001_status.json", "/status", status_body())
        self.write("002_networks.json", "/network", networks_body(networks))
        self.write("003_peers.json", "/peer", peers_body(peers))
        self.write("004_moons.json", "/moon", "[]")
        self.start()
        self._stop = threading.Event()
        self._thread = None
        if changing:
            self._thread = threading.Thread(target=self._change_on_poll, daemon=True)
            self._thread.start()

    def write(self, name, path, body):
        self.bodies[path] = body
        self.write_reply(name, {"request": {"method": "GET", "path": path},
                                "response": {"status": 200, "headers": {"Content-Type": "application/json"},
                                             "body": body, "delayMs": self.delay}})

    def _change_on_poll(self):
        seen = 0
        while not self._stop.wait(0.05):
            n = self.count("/peer")
            if n != seen:
                seen = n
                self.shift += 1
                self.write("003_peers.json", "/peer", peers_body(self.peers, self.shift))

    def close(self):
        self._stop.set()
        if self._thread:
            self._thread.join()
        super().close()


# --- lists too large for the service's replies, given to the page itself ---------------------------
#
# The page can also be given lists straight from the bench, without the service's replies and the
# client's read in between, to measure the page alone at any size. INJECT defines
# `window.__qmBenchPoll(shift)`, which builds such lists in the page, in the form and key order the
# program's change events carry (the same peers and networks as peers_body and networks_body), and
# hands them to the page's event entry as one poll that changed every peer (`shift` moves every
# latency). `every_ms` > 0 also repeats that poll on a timer, as the poll loop would, the networks
# with it, so that the bench's lists replace the service's whichever reaches the page first.
INJECT = r"""
const peers = %d, networks = %d, everyMs = %d;
const hex = (n, w) => n.toString(16).padStart(w, '0');
const path = (address, preferred) => ({ active: true, address, expired: false, preferred });
window.__qmBenchPoll = (shift) => {
  const out = [];
  for (let i = 0; i < peers; i++) {
    out.push({ address: hex(0x1000000000 + i * 7919, 10), latency: (i * 37 + shift) %% 300,
      paths: [path(`203.0.113.${i %% 250}/9993`, true), path(`2001:db8::${i.toString(16)}/9993`, false)],
      role: i < 4 ? 'planet' : 'leaf', version: '1.14.2' });
  }
  window.__quellmar_event('peers-changed', out);
  if (networks > 0 && (shift === 0 || everyMs > 0)) {
    const nets = [];
    for (let i = 0; i < networks; i++) {
      const id = (0x8056c2e21c000000n + BigInt(i)).toString(16);
      nets.push({ allowDNS: false, allowDefault: false, allowGlobal: false, allowManaged: true,
        assignedAddresses: [`10.${i %% 250}.0.2/24`, `fd80:56c2:e21c:${hex(i, 4)}::2/88`],
        dns: { domain: '', servers: [] }, id, mac: `ba:9a:5c:12:34:${hex(i %% 256, 2)}`, mtu: 2800,
        name: `network-${i}`, portDeviceName: `zt${hex(i, 8)}`,
        routes: [{ metric: 0, target: `10.${i %% 250}.0.0/24`, via: null }], status: 'OK', type: 'PRIVATE' });
    }
    window.__quellmar_event('networks-changed', nets);
  }
};
clearInterval(window.__qmBenchTimer);
window.__qmBenchPoll(0);
let shift = 1;
if (everyMs > 0) window.__qmBenchTimer = setInterval(() => window.__qmBenchPoll(shift++), everyMs);
return true;
"""


def inject_script(peers, networks, every_ms=0):
    """The page script that installs the in-page lists (see INJECT) and gives their first poll."""
    return INJECT % (peers, networks, every_ms)


# --- a private desktop and the programs on it -------------------------------------------------------

class Desktop(harness.Session):
    """The end-to-end tests' desktop in `workdir` with `home`: Xvfb, a session bus and the D-Bus fakes
    (dark desktop portal; a tray host with watcher=True). The build's X helper drives it; the benches
    run their scripts in the page through its `page_channel`, as they are (without the tests'
    prelude), each given up to PAGE_PATIENCE seconds unless it says otherwise."""

    def __init__(self, workdir, home, watcher=False, portal="dark", screen="1280x1024x24"):
        super().__init__("bench", None, workdir=workdir, home=home, watcher=watcher, portal=portal,
                         screen=screen, log=os.path.join(workdir, "desktop.log"), root=bench_root(),
                         patience=PAGE_PATIENCE)

    def x11(self, build, *args):
        return harness.x11_helper(build.x11, self.env, *args, timeout=20)

    def click_in_window(self, build, dx, dy):
        x, y, _, _ = map(int, self.x11(build, "geometry", TITLE).stdout.split())
        self.x11(build, "click", f"{x + dx},{y + dy}")

    def shot(self, build, path):
        self.x11(build, "shot", path)
        return path

    def switch_view(self, build, dx, dy, timeout=60, quiet=1.0):
        """Clicks (dx, dy) of the window, as a pointer would, and follows the window frame by frame.

        Returns (first, last) in seconds from the click: the first frame that changed in more than
        0.5 % of the window, and the last such frame before `quiet` seconds without one; None when
        nothing changed within `timeout` (the click is repeated once, half-way)."""
        watch = FrameWatch(build, self.env)
        try:
            wait_for("the window's first frame", lambda: watch.last("settled"), 10)
            t0 = time.monotonic_ns()
            self.click_in_window(build, dx, dy)
            clicked_again = False
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                changes = watch.settled_after(t0)
                if changes and time.monotonic_ns() - changes[-1] > quiet * 1e9:
                    return (changes[0] - t0) / 1e9, (changes[-1] - t0) / 1e9
                if not changes and not clicked_again and time.monotonic() > end - timeout / 2:
                    self.click_in_window(build, dx, dy)
                    clicked_again = True
                time.sleep(0.02)
            return None
        finally:
            watch.close()


class FrameWatch:
    """`qm-x11-helper watch` on the window: its lines (event, CLOCK_MONOTONIC ns, details), parsed as
    they come."""

    def __init__(self, build, env, shots=None):
        argv = [build.x11, "watch", TITLE, "0"]
        if shots:
            os.makedirs(shots, exist_ok=True)
            argv += ["--shots", shots]
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.events = []
        self.lock = threading.Lock()
        assert self.proc.stdout.readline().strip() == "ready", "frame watch did not start"
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) >= 2:
                with self.lock:
                    self.events.append((parts[0], float(parts[1]) * 1e6, parts[2:]))

    def first(self, kind):
        with self.lock:
            return next((t for k, t, _ in self.events if k == kind), None)

    def last(self, kind):
        with self.lock:
            return next((t for k, t, _ in reversed(self.events) if k == kind), None)

    def blanks(self):
        with self.lock:
            return [(t, d[0]) for k, t, d in self.events if k == "blank"]

    def size(self):
        """(width, height) of the window once it is mapped, else None."""
        with self.lock:
            return next(((int(d[0]), int(d[1])) for k, _, d in self.events if k == "size"), None)

    def damaged(self, t0_ns, t1_ns):
        """Pixels of the window redrawn between two times (ns), summed over the batches of damage."""
        with self.lock:
            return sum(int(d[0]) for k, t, d in self.events if k == "damage" and t0_ns <= t < t1_ns)

    def redrawn_after(self, t_ns, box):
        """Times (ns) of the batches of damage after t_ns whose bounds meet `box` (x0, y0, x1, y1 in
        window pixels): the window's repaints of that part, however small."""
        x0, y0, x1, y1 = box
        with self.lock:
            return [t for k, t, d in self.events if k == "damage" and t > t_ns
                    and int(d[2]) < x1 and int(d[2]) + int(d[4]) > x0
                    and int(d[3]) < y1 and int(d[3]) + int(d[5]) > y0]

    def settled_after(self, t_ns):
        """Times (ns) of the frames that changed more than a little after t_ns."""
        with self.lock:
            return [t for k, t, _ in self.events if k == "settled" and t > t_ns]

    def close(self):
        stop(self.proc, timeout=20)


def home_for(workdir, name="home"):
    home = os.path.join(workdir, name)
    os.makedirs(home, mode=0o700, exist_ok=True)
    return home


def arguments(doc, peers, networks, **options):
    """The options every whole-program bench takes (--build, --peers, --networks) and its own:
    name=(type, default) becomes --name (a flag when type is bool)."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the build directory")
    ap.add_argument("--peers", type=int, default=peers)
    ap.add_argument("--networks", type=int, default=networks)
    for name, (kind, default) in options.items():
        if kind is bool:  # a flag
            ap.add_argument("--" + name.replace("_", "-"), action="store_true", default=default)
        else:
            ap.add_argument("--" + name.replace("_", "-"), type=kind, default=default)
    return ap.parse_args()


@contextlib.contextmanager
def running_program(build, work, peers, networks, changing=False, watcher=False, show_tray=None, env=None):
    """The test build on its own desktop against the fake service, once its first poll is answered:
    yields (service, desktop, process) and stops all three afterwards. `env` adds variables to the
    program's environment (its web processes inherit them)."""
    service = FakeService(build, work, peers=peers, networks=networks, changing=changing)
    desktop = prog = None
    try:
        build.set_service(service.port, TOKEN)
        home = home_for(work)
        if show_tray is not None:
            write_lifecycle(home, show_tray)
        desktop = Desktop(work, home, watcher=watcher)
        prog, _ = launch([build.program], {**desktop.env, **(env or {})}, os.path.join(work, "program.log"))
        wait_for("first poll", lambda: service.count("/peer") >= 1, 60)
        yield service, desktop, prog
    finally:
        if prog:
            stop(prog)
        if desktop:
            desktop.close()
        service.close()


def write_lifecycle(home, show_tray):
    """The program's start-up settings in HOME: with show_tray, closing the window hides it to the tray."""
    harness.write_lifecycle(home, {"startOnLogin": False, "startHidden": False, "showTray": show_tray})


def launch(argv, env, log_path):
    """Starts a program in its own process group; returns (process, CLOCK_MONOTONIC ns at exec)."""
    out = open(log_path, "ab")
    t0 = time.monotonic_ns()
    p = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    out.close()
    return p, t0


def stop(p, timeout=5):
    harness.stop([p], timeout)


@contextlib.contextmanager
def workdir(prefix):
    d = tempfile.mkdtemp(prefix=prefix)
    try:
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)


# --- /proc ------------------------------------------------------------------------------------------

def tree(pid):
    """The process and all its descendants (the web and network processes, sandbox helpers)."""
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return pids


def role(pid, top):
    """A short name of what a process is: program, web, network, or its command name."""
    if pid == top:
        return "program"
    comm = _read(f"/proc/{pid}/comm").strip()
    return {"WebKitWebProces": "web", "WebKitNetworkP": "network", "WebKitNetworkPr": "network"}.get(comm, comm)


def ticks(pid):
    """CPU ticks (user + system) the process has used, or None once it is gone."""
    try:
        fields = _read(f"/proc/{pid}/stat").rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (IndexError, ValueError):
        return None


def started_ns(pid):
    """When the process started, on CLOCK_MONOTONIC (ns; from its start time in /proc, in ticks)."""
    fields = _read(f"/proc/{pid}/stat").rsplit(")", 1)[1].split()
    age = time.clock_gettime(time.CLOCK_BOOTTIME) - int(fields[19]) / CLK_TCK
    return time.monotonic_ns() - int(age * 1e9)


def memory(pid):
    """RSS, PSS, USS (private clean + dirty) and the anonymous share of PSS (Pss_Anon) in KiB from
    smaps_rollup."""
    out = {"rss": 0, "pss": 0, "uss": 0, "anon": 0}
    for line in _read(f"/proc/{pid}/smaps_rollup").splitlines():
        k, _, v = line.partition(":")
        if k == "Rss":
            out["rss"] = int(v.split()[0])
        elif k == "Pss":
            out["pss"] = int(v.split()[0])
        elif k == "Pss_Anon":
            out["anon"] = int(v.split()[0])
        elif k in ("Private_Clean", "Private_Dirty"):
            out["uss"] += int(v.split()[0])
    return out


def snapshot(top):
    """Every process of the tree: {pid: {"role", "ticks", "rss", "pss", "uss", "anon"}}."""
    out = {}
    for p in tree(top):
        t = ticks(p)
        if t is None:
            continue
        out[p] = dict(role=role(p, top), ticks=t, **memory(p))
    return out


def by_role(snap, key):
    """Sums of `key` per role (several processes of one role add up), and "total"."""
    out = {}
    for info in snap.values():
        out[info["role"]] = out.get(info["role"], 0) + info[key]
    out["total"] = sum(info[key] for info in snap.values())
    return out


def cpu_share(before, after, seconds):
    """Share of one core per role between two snapshots (processes that came or went count from 0)."""
    used = {}
    for pid, info in after.items():
        start = before.get(pid, {}).get("ticks", 0) if before.get(pid, {}).get("role") == info["role"] else 0
        used[info["role"]] = used.get(info["role"], 0) + info["ticks"] - start
    used["total"] = sum(used.values())
    return {k: v / CLK_TCK / seconds for k, v in used.items()}


def web_pids(top):
    return sorted(p for p in tree(top) if role(p, top) == "web")


# --- small helpers ----------------------------------------------------------------------------------

def _read(path):
    """The file's text; "" for one of a process that has ended meanwhile."""
    return harness.read_text(path, absent=OSError)


def median(xs):
    xs = sorted(x for x in xs if x is not None)
    if not xs:
        return float("nan")
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def spread(xs):
    """'min–max' of the values, for the line beside a median."""
    xs = [x for x in xs if x is not None]
    return f"{min(xs):.0f}–{max(xs):.0f}" if xs else "-"


def shuffled(items, rng=random):
    items = list(items)
    rng.shuffle(items)
    return items
