#!/usr/bin/python3
"""CPU of the program at rest, beside a bare WebKitGTK window with a static page (printed, not asserted).

  idle_bench.py --build BUILD_DIR [--seconds 60] [--rounds 1] [--peers 5 --networks 2]

Each round, in a shuffled order: the two bare windows (BUILD/bin/qm-bare-webkit with WebKit's
default settings, "bare", and with the program's own settings without a GPU, "bare-nogpu"), and the
test build against the fake service showing the dashboard with nothing changing (polls included),
then the same program with its window closed to the tray (a tray host is on the bus, so closing hides
it). Each visible window is measured over --seconds seconds from when it has settled: the first
moment, after the page's first paint, after which the window was not redrawn at all for --quiet seconds (X damage; the beacons'
beats after start count as redrawing), which is printed as seconds after the launch. CPU (user +
system) of every process of its tree, as a share of one core. Prints every process's share and the
ratios against both bare windows.
"""
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from common import program as pg  # noqa: E402

BARE_COLOUR = "#0c141a"


def settle(build, env, quiet, timeout=120):
    """Waits until the window's page has painted and the window has then not been redrawn for `quiet`
    seconds; returns when that quiet began (CLOCK_MONOTONIC ns)."""
    watch = pg.FrameWatch(build, env)
    try:
        pg.wait_for("the page's first paint", lambda: watch.first("first-paint"), timeout)

        def quiet_since():
            last = max(watch.last("damage") or 0, watch.first("first-paint"))
            return last if time.monotonic_ns() - last >= quiet * 1e9 else None
        return pg.wait_for(f"{quiet} s without a redraw", quiet_since, timeout, step=0.1)
    finally:
        watch.close()


def measure(pid, seconds):
    before = pg.snapshot(pid)
    time.sleep(seconds)
    return pg.cpu_share(before, pg.snapshot(pid), seconds)


def bare(build, args):
    out = {}
    for name, opts in pg.shuffled(pg.BARES.items(), random):
        with pg.workdir("qm-bench-idle-bare-") as work:
            build.set_service()
            d = pg.Desktop(work, pg.home_for(work), watcher=True)
            p = None
            try:
                p, t0 = pg.launch([build.bare, BARE_COLOUR, *opts], d.env, os.path.join(work, "program.log"))
                since = settle(build, d.env, args.quiet)
                out[name] = measure(p.pid, args.seconds)
                out[name + " from"] = (since - t0) / 1e9
            finally:
                if p:
                    pg.stop(p)
                d.close()
    return out


def program(build, args):
    with pg.workdir("qm-bench-idle-program-") as work, \
            pg.running_program(build, work, args.peers, args.networks, watcher=True, show_tray=True) as (service, d, p):
        since = settle(build, d.env, args.quiet)
        started = pg.started_ns(p.pid)
        os.makedirs(os.path.join(build.artifacts, "idle"), exist_ok=True)
        d.shot(build, os.path.join(build.artifacts, "idle", "visible.png"))
        visible = measure(p.pid, args.seconds)
        for _ in range(3):  # a close request under Xvfb is now and then lost
            d.x11(build, "close", pg.TITLE)
            try:
                pg.wait_for("hidden window", lambda: d.x11(build, "state", pg.TITLE).stdout.strip() == "unmapped", 5)
                break
            except AssertionError:
                pass
        state = d.x11(build, "state", pg.TITLE).stdout.strip()
        if p.poll() is not None:
            raise RuntimeError(f"closing the window ended the program ({p.returncode}): no tray icon?")
        time.sleep(5)
        n = service.count("/status")
        hidden = measure(p.pid, args.seconds)
        polls = service.count("/status") - n
        return {"visible": visible, "visible from": (since - started) / 1e9, "hidden": hidden, "hidden_state": state, "polls_hidden": polls}


def main():
    args = pg.arguments(__doc__, peers=5, networks=2, seconds=(float, 60), rounds=(int, 1), quiet=(float, 3.0))
    build = pg.Build(args.build)
    with build.root_lock():
        for rnd in range(args.rounds):
            got = {}
            for step in pg.shuffled((bare, program), random):
                got.update(step(build, args))
            print(f"round {rnd}: window after close: {got['hidden_state']}, polls while hidden: "
                  f"{got['polls_hidden']} in {args.seconds:.0f} s")
            print(f"  (load {os.getloadavg()[0]:.0f})")
            for name in ("bare", "bare-nogpu", "visible", "hidden"):
                share = got[name]
                cells = "  ".join(f"{k} {100 * v:.1f} %" for k, v in sorted(share.items()) if k != "total")
                ratios = "  ".join(f"{share['total'] / got[b]['total'] if got[b]['total'] else float('inf'):5.1f}× {b}"
                                   for b in pg.BARES)
                since = got.get(name + " from")
                when = f"   from {since:.1f} s after launch (settled)" if since is not None else "   after the close"
                print(f"  {name:10} total {100 * share['total']:6.1f} % of a core ({ratios})   {cells}{when}",
                      flush=True)


if __name__ == "__main__":
    main()
