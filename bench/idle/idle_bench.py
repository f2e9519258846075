#!/usr/bin/python3
"""CPU of the program at rest, beside a bare WebKitGTK window with a static page (printed, not asserted).

  idle_bench.py --build BUILD_DIR [--seconds 60] [--rounds 1] [--peers 5 --networks 2]

Each round, in a shuffled order: the bare window (BUILD/bin/qm-bare-webkit), and the test build
against the fake service showing the dashboard with nothing changing (polls included), then the same
program with its window closed to the tray (a tray host is on the bus, so closing hides it). Each is
measured over --seconds seconds after it has settled: CPU (user + system) of every process of its tree,
as a share of one core. Prints every process's share and the ratios against the bare window.
"""
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from common import program as pg  # noqa: E402

BARE_COLOUR = "#0c141a"


def measure(pid, seconds):
    before = pg.snapshot(pid)
    time.sleep(seconds)
    return pg.cpu_share(before, pg.snapshot(pid), seconds)


def bare(build, args):
    with pg.workdir("qm-bench-idle-bare-") as work:
        build.set_service()
        d = pg.Desktop(work, pg.home_for(work), watcher=True)
        p = None
        try:
            p, _ = pg.launch([build.bare, BARE_COLOUR], d.env, os.path.join(work, "program.log"))
            pg.wait_for("bare window", lambda: d.x11(build, "state", pg.TITLE).stdout.strip() == "mapped", 60)
            time.sleep(5)
            return {"bare": measure(p.pid, args.seconds)}
        finally:
            if p:
                pg.stop(p)
            d.close()


def program(build, args):
    with pg.workdir("qm-bench-idle-program-") as work, \
            pg.running_program(build, work, args.peers, args.networks, watcher=True, show_tray=True) as (service, d, p):
        time.sleep(5)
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
        return {"visible": visible, "hidden": hidden, "hidden_state": state, "polls_hidden": polls}


def main():
    args = pg.arguments(__doc__, peers=5, networks=2, seconds=(float, 60), rounds=(int, 1))
    build = pg.Build(args.build)
    with build.root_lock():
        for rnd in range(args.rounds):
            got = {}
            for step in pg.shuffled((bare, program), random):
                got.update(step(build, args))
            print(f"round {rnd}: window after close: {got['hidden_state']}, polls while hidden: "
                  f"{got['polls_hidden']} in {args.seconds:.0f} s")
            for name in ("bare", "visible", "hidden"):
                share = got[name]
                cells = "  ".join(f"{k} {100 * v:.1f} %" for k, v in sorted(share.items()) if k != "total")
                ratio = share["total"] / got["bare"]["total"] if got["bare"]["total"] else float("inf")
                print(f"  {name:8} total {100 * share['total']:6.1f} % of a core ({ratio:6.1f}× bare)   {cells}",
                      flush=True)


if __name__ == "__main__":
    main()
