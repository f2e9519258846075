#!/usr/bin/python3
"""The poll cycle as the running program pays it (printed, not asserted).

  poll_whole.py --build BUILD_DIR [--cycles 15] [--settle 12] [--peers 1000 --networks 100]
                [--cases static-dashboard,changing-dashboard,static-peers,changing-peers,
                 changing-unheard]
                [--bares bare,bare-nogpu]   (an empty list skips the floors)

The test build under Xvfb against the fake service (BUILD/bin/fake-zerotier) with --peers peers and
--networks networks, the replies either the same every poll ("static") or with every peer's latency
changed on each poll ("changing"), with the dashboard or the Peers view shown; "changing-unheard"
shows the dashboard with the page's event entry taken away (through the test build's page channel),
so the change events carry every whole value into the page and nothing there parses or shows them:
the floor of a changing cycle. For each case: CPU per
cycle (user + system, ms) of the program's process and of the web process, counted over --cycles
cycles, from --settle seconds after the start (or the click on the Peers view), once the beacons'
beats after start and input have ended, and after two warm-up cycles; beside them the plain nlohmann parse of the same bytes
(BUILD/bin/qm-parse-files); and the listener check's share of the program's cycle. The program
asks the kernel over sock_diag netlink before every request (a dump of the listeners on the API
port, one per family) and once the connection is made (a look-up of its other end), and reads the
text tables /proc/net/tcp and /proc/net/tcp6 only when the kernel does not answer. Its requests to
NETLINK_SOCK_DIAG of either kind, and any reads of the tables, are counted per cycle with strace
(all threads, over three cycles afterwards, told apart by the HTTP requests it sees the program
send); each is costed with what it takes on this machine:
a dump and a look-up as BUILD/bin/guard_bench measures them in-process against a loopback service
of its own (CPU, the kernel's side included: a check of the port is two dumps), a table read as
measured here. Beside them the X damage per poll: the area of the window the program redrew over
the counted cycles (the union of each batch of damage, summed), in window areas per cycle.

Before the cases, the floors: the two bare windows (BUILD/bin/qm-bare-webkit with WebKit's default
settings, "bare", and with the program's own settings without a GPU, "bare-nogpu") with one number
on the page changing every 2 s, measured the same way per change.

The in-process micro-bench of the native cycle is BUILD/bin/poll_cycle_bench.
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from common import program as pg  # noqa: E402

CASES = ("static-dashboard", "changing-dashboard", "static-peers", "changing-peers", "changing-unheard")
# "unheard": the dashboard shown, the page's event entry taken away. The change events still carry
# every whole value to the page, which then neither parses nor shows them: what carrying them costs.
UNHEARD = "window.__quellmar_event = undefined; return true;"
PEERS_NAV = (70, 194)  # the rail's "Peers" item in window coordinates


def wait_cycles(service, n, timeout):
    start = service.count("/status")
    pg.wait_for(f"{n} poll cycles", lambda: service.count("/status") >= start + n, timeout, step=0.01)


def guard_cost(build):
    """CPU ms (user + system) of one sock_diag dump of the API port's listeners (half of a check
    of both families) and of one look-up of a connection's other end, from BUILD/bin/guard_bench."""
    if not os.path.exists(build.guard):
        raise SystemExit(f"not built: {build.guard}")
    out = subprocess.run([build.guard, "--benchmark_filter=^BM_(CheckServicePort|ConnectionPeer)$",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    times = {b["name"]: b["cpu_time"] * scale[b["time_unit"]] for b in json.loads(out)["benchmarks"]
             if not b.get("error_occurred")}
    if set(times) != {"BM_CheckServicePort", "BM_ConnectionPeer"}:
        raise SystemExit(f"{build.guard} measured only {sorted(times)}")
    return {"dump": times["BM_CheckServicePort"] / 2, "lookup": times["BM_ConnectionPeer"]}


def proc_read_cost(rounds=200):
    """CPU ms (user + system) of one read of /proc/net/tcp and of /proc/net/tcp6, in this process."""
    out = {}
    for path in ("/proc/net/tcp", "/proc/net/tcp6"):
        t = time.process_time()
        for _ in range(rounds):
            with open(path, "rb") as f:
                while f.read(65536):
                    pass
        out[path] = (time.process_time() - t) / rounds * 1000
    return out


# In strace's lines: a NETLINK_SOCK_DIAG socket made; a sock_diag request sent over a netlink socket
# (message type 20, SOCK_DIAG_BY_FAMILY, which strace names only where it can tell the socket's
# protocol), its flags; a text table opened; an HTTP request sent, and the one that starts a cycle.
DIAG_SOCKET = re.compile(r"\bsocket\(AF_NETLINK, [^,]*, NETLINK_SOCK_DIAG\b")
DIAG_REQUEST = re.compile(r"\bsendto\(\d+, \[\{nlmsg_len=\d+, nlmsg_type=(?:0x14|SOCK_DIAG_BY_FAMILY)\b"
                          r"[^}]*?nlmsg_flags=([\w|]+)")
TABLE_OPEN = re.compile(r'\bopenat\(.*"/proc/net/tcp6?"')
HTTP_REQUEST = re.compile(r'\bsendto\(\d+, "(?:GET|POST|DELETE) ')
CYCLE_START = re.compile(r'\bsendto\(\d+, "GET /status ')
NLM_FLAGS = {"NLM_F_REQUEST": 0x1, "NLM_F_ROOT": 0x100, "NLM_F_MATCH": 0x200, "NLM_F_DUMP": 0x300}


def is_dump(flags):
    """Whether a request's flags, as strace prints them ("NLM_F_REQUEST|0x300"), ask for a dump."""
    value = 0
    for f in flags.split("|"):
        value |= int(f, 16) if f.startswith("0x") else NLM_FLAGS.get(f, 0)
    return value & 0x300 == 0x300


def listener_check(lines):
    """Per poll cycle, from strace's lines of the program: the HTTP requests, the listener check's
    sock_diag dumps and look-ups, the sockets made for them and reads of /proc/net/tcp*. Counted
    from the first request for /status to the last one, that one left out: whole cycles, each
    request's check (which comes before it is sent) and the request once. None when fewer than two
    cycles started."""
    seen = {"requests": 0, "dumps": 0, "lookups": 0, "sockets": 0, "reads": 0}
    starts, window = 0, None
    for line in lines:
        if CYCLE_START.search(line):
            if starts:
                window = (starts, dict(seen))
            starts += 1
        if not starts:
            continue
        if m := DIAG_REQUEST.search(line):
            seen["dumps" if is_dump(m.group(1)) else "lookups"] += 1
        elif DIAG_SOCKET.search(line):
            seen["sockets"] += 1
        elif TABLE_OPEN.search(line):
            seen["reads"] += 1
        elif HTTP_REQUEST.search(line):
            seen["requests"] += 1
    if window is None:
        return None
    cycles, counts = window
    return {k: v / cycles for k, v in counts.items()}


def count_listener_check(pid, service, cycles):
    """What the program's listener check asked of the kernel per poll cycle (listener_check), over
    `cycles` cycles with strace attached to every thread."""
    log = os.path.join(service.dir, "strace.txt")
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=socket,sendto,openat", "-o", log,
                               "-p", str(pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)  # attached to every thread
        wait_cycles(service, cycles + 1, 30 * (cycles + 1))
    finally:
        tracer.terminate()
        tracer.wait()
    with open(log) as f:
        counts = listener_check(f)
    if counts is None:
        raise SystemExit(f"strace saw no two cycles of the program in {log}")
    return counts


def parse_cost(build, service):
    files = []
    for path in ("/status", "/network", "/peer"):
        p = os.path.join(service.dir, path.strip("/") + ".body")
        with open(p, "w") as f:
            f.write(service.bodies[path])
        files.append(p)
    out = subprocess.run([build.parse, "20", *files], capture_output=True, text=True, check=True).stdout.split()
    return float(out[1]), int(out[3])


BARE_COLOUR = "#0c141a"


def run_bare(build, name, args):
    """Damage and CPU per change of the bare window whose page changes one number every 2 s."""
    with pg.workdir(f"qm-bench-poll-{name}-") as work:
        build.set_service()
        desktop = pg.Desktop(work, pg.home_for(work))
        prog = None
        try:
            prog, _ = pg.launch([build.bare, BARE_COLOUR, "--tick", *pg.BARES[name]], desktop.env,
                                os.path.join(work, "program.log"))
            time.sleep(args.settle)
            watch = pg.FrameWatch(build, desktop.env)
            try:
                size = pg.wait_for("the window's size", watch.size, 10)
                before = pg.snapshot(prog.pid)
                t0 = time.monotonic_ns()
                time.sleep(2.0 * args.cycles)
                t1 = time.monotonic_ns()
                after = pg.snapshot(prog.pid)
            finally:
                watch.close()
            used = {}
            for pid, info in after.items():
                used[info["role"]] = used.get(info["role"], 0) + info["ticks"] - before.get(pid, {}).get("ticks", 0)
            per = {k: v * 1000 / pg.CLK_TCK / args.cycles for k, v in used.items()}
            return {"damage": watch.damaged(t0, t1) / (size[0] * size[1]) / args.cycles, "per_cycle": per,
                    "load": os.getloadavg()[0]}
        finally:
            if prog:
                pg.stop(prog)
            desktop.close()


def run_case(build, case, args):
    changing, view = case.split("-")
    with pg.workdir(f"qm-bench-poll-{case}-") as work, \
            pg.running_program(build, work, args.peers, args.networks, changing=changing == "changing") as (
                service, desktop, prog):
        time.sleep(3)
        opened = None
        if view == "peers":
            opened = desktop.switch_view(build, *PEERS_NAV, timeout=120)
            if opened is None:
                print(f"{case}: the Peers view did not paint within 120 s of the click", flush=True)
        time.sleep(args.settle)
        if view == "unheard":
            desktop.page_channel.until("the page channel", UNHEARD, 60)
        wait_cycles(service, 2, 60)
        shot = os.path.join(build.artifacts, "poll", f"{case}.png")
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        desktop.shot(build, shot)
        watch = pg.FrameWatch(build, desktop.env)
        try:
            size = pg.wait_for("the window's size", watch.size, 10)
            before = pg.snapshot(prog.pid)
            n0 = service.count("/status")
            t0 = time.monotonic_ns()
            wait_cycles(service, args.cycles, 30 * args.cycles)
            t1 = time.monotonic_ns()
            after = pg.snapshot(prog.pid)
            cycles = service.count("/status") - n0
        finally:
            watch.close()
        seconds = (t1 - t0) / 1e9
        damage = watch.damaged(t0, t1) / (size[0] * size[1]) / cycles
        used = {}
        for pid, info in after.items():
            start = before.get(pid, {}).get("ticks", 0)
            used[info["role"]] = used.get(info["role"], 0) + info["ticks"] - start
        per_cycle = {k: v * 1000 / pg.CLK_TCK / cycles for k, v in used.items()}
        listener = count_listener_check(prog.pid, service, 3)
        parse_ms, nbytes = parse_cost(build, service)
        return {"case": case, "load": os.getloadavg()[0], "cycles": cycles, "interval": seconds / cycles, "per_cycle": per_cycle, "damage": damage,
                "listener": listener, "parse": parse_ms, "bytes": nbytes, "opened": opened}


def main():
    args = pg.arguments(__doc__, peers=1000, networks=100, cycles=(int, 15), settle=(float, 12.0),
                        cases=(str, ",".join(CASES)), bares=(str, ",".join(pg.BARES)))
    build = pg.Build(args.build)
    cost = {**guard_cost(build), **proc_read_cost()}
    cost["read"] = (cost["/proc/net/tcp"] + cost["/proc/net/tcp6"]) / 2
    print(f"the listener check's steps on this machine (CPU, user + system): a sock_diag dump of the API "
          f"port's listeners {cost['dump']:.3f} ms, a look-up of a connection's other end {cost['lookup']:.3f} ms "
          f"({os.path.basename(build.guard)}); a read of /proc/net/tcp {cost['/proc/net/tcp']:.3f} ms, "
          f"of /proc/net/tcp6 {cost['/proc/net/tcp6']:.3f} ms (the fallback)")
    results = {}
    with build.root_lock():
        for name in filter(None, args.bares.split(",")):
            r = run_bare(build, name, args)
            pc = r["per_cycle"]
            print(f"{name:19} {args.cycles} changes of one number, 2 s apart (load {r['load']:.0f}): damage "
                  f"{r['damage']:.3f} windows/change  CPU per change window {pc.get('program', 0):7.1f} ms  "
                  f"web {pc.get('web', 0):7.1f} ms", flush=True)
        for case in args.cases.split(","):
            r = results[case] = run_case(build, case, args)
            pc = r["per_cycle"]
            program, web = pc.get("program", 0), pc.get("web", 0)
            lc = r["listener"]
            listener = lc["dumps"] * cost["dump"] + lc["lookups"] * cost["lookup"] + lc["reads"] * cost["read"]
            others = "  ".join(f"{k} {v:.1f}" for k, v in sorted(pc.items()) if k not in ("program", "web"))
            print(f"{case:19} {r['cycles']} cycles of {r['interval']:.2f} s (load {r['load']:.0f}): damage {r['damage']:.3f} windows/poll"
                  f"  CPU per cycle program {program:7.1f} ms  web {web:7.1f} ms  ({others})"
                  f"  (program + web {(program + web) / r['parse']:.1f}× the parse)   plain parse of the same {r['bytes']} bytes {r['parse']:.2f} ms"
                  f" → program {program / r['parse']:.1f}×   listener check of {lc['requests']:.1f} requests/cycle: "
                  f"sock_diag {lc['dumps']:.1f} dumps + {lc['lookups']:.1f} look-ups ({lc['sockets']:.1f} sockets), "
                  f"{lc['reads']:.1f} table reads ≈ {listener:.2f} ms = "
                  f"{100 * listener / program if program else 0:.1f} % of the program's cycle"
                  + (f"   (the view painted {r['opened'][0]:.2f} s after the click, settled at {r['opened'][1]:.2f} s)"
                     if r["opened"] else ""), flush=True)

    # What the changes themselves cost: the same view with changing minus static replies (the static
    # case still pays the animations, the polls and the bridge).
    a, b = results.get("changing-unheard"), results.get("static-dashboard")
    if a and b:
        extra = {k: a["per_cycle"].get(k, 0) - b["per_cycle"].get(k, 0) for k in ("program", "web")}
        print(f"carrying the changes to a page that drops them: program {extra['program']:+.1f} ms, web "
              f"{extra['web']:+.1f} ms per cycle over static replies; what no page can go below")
    for view in ("dashboard", "peers"):
        a, b = results.get(f"changing-{view}"), results.get(f"static-{view}")
        if a and b:
            extra = {k: a["per_cycle"].get(k, 0) - b["per_cycle"].get(k, 0) for k in ("program", "web")}
            print(f"changes of every peer on the {view}: program {extra['program']:+.1f} ms, web {extra['web']:+.1f} ms"
                  " per cycle over static replies")


if __name__ == "__main__":
    main()
