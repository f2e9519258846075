#!/usr/bin/python3
"""A long run of the program under load: does the web process survive? (printed, not asserted)

  soak_bench.py --build BUILD_DIR [--minutes 30] [--switch 30] [--peers 1000 --networks 100]

The test build under Xvfb against the fake service with --peers peers whose latencies change on
every poll, switching between the Peers view and the dashboard every --switch seconds by a click on
the rail (through the X server, as a pointer would). Every minute it prints the web process's pid and
how many times a new one appeared (the shell's revival after a crash), the CPU of every process over
that minute as a share of one core, and every process's PSS. At the end: the kernel log's segfault
lines that appeared during the run, when the kernel log is readable.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from common import program as pg  # noqa: E402

NAV = {"dashboard": (70, 120), "peers": (70, 194)}  # rail items in window coordinates


def kernel_segfaults():
    """Segfault lines of the kernel log, or None when it cannot be read."""
    r = subprocess.run(["dmesg"], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return [line for line in r.stdout.splitlines() if "segfault" in line or "general protection" in line]


def main():
    args = pg.arguments(__doc__, peers=1000, networks=100, minutes=(float, 30), switch=(float, 30))
    build = pg.Build(args.build)
    before_log = kernel_segfaults()
    with build.root_lock(), pg.workdir("qm-bench-soak-") as work, \
            pg.running_program(build, work, args.peers, args.networks, changing=True) as (service, d, p):
        seen_web = set(pg.web_pids(p.pid))
        web_was = seen_web
        restarts = 0
        start = time.monotonic()
        last = pg.snapshot(p.pid)
        last_t = start
        next_switch = start + args.switch
        view = "dashboard"
        minute = 0
        shot = set()
        opened = {}
        artifacts = os.path.join(build.artifacts, "soak")
        os.makedirs(artifacts, exist_ok=True)
        print(f"start: web process {sorted(seen_web)}, {args.peers} peers changing every poll", flush=True)
        while time.monotonic() - start < args.minutes * 60:
            time.sleep(1)
            if p.poll() is not None:
                print(f"the program ended with {p.returncode}", flush=True)
                break
            web = set(pg.web_pids(p.pid))
            if web_was and not web:
                print(f"  {time.monotonic() - start:7.0f} s: the web process {sorted(web_was)} is gone", flush=True)
            web_was = web
            new = web - seen_web
            if new:
                restarts += len(new)
                print(f"  {time.monotonic() - start:7.0f} s: new web process {sorted(new)} "
                      f"(restarts {restarts})", flush=True)
                seen_web |= new
            now = time.monotonic()
            if now >= next_switch:
                view = "peers" if view == "dashboard" else "dashboard"
                took = d.switch_view(build, *NAV[view], timeout=args.switch)
                opened.setdefault(view, []).append(took)
                next_switch = time.monotonic() + args.switch
                if view not in shot:  # one picture of each view, to check the clicks land
                    shot.add(view)
                    d.x11(build, "shot", os.path.join(artifacts, f"{view}.png"))
            if now - last_t >= 60:
                minute += 1
                snap = pg.snapshot(p.pid)
                cpu = pg.cpu_share(last, snap, now - last_t)
                pss, uss = pg.by_role(snap, "pss"), pg.by_role(snap, "uss")
                print(f"minute {minute:3}  polls {service.count('/peer'):5}  web {sorted(web)} restarts {restarts}"
                      f"  window {d.x11(build, 'state', pg.TITLE).stdout.strip()}   CPU "
                      + " ".join(f"{k} {100 * v:.0f}%" for k, v in sorted(cpu.items()))
                      + "   PSS MiB " + " ".join(f"{k} {v / 1024:.0f}" for k, v in sorted(pss.items()))
                      + "   USS MiB " + " ".join(f"{k} {v / 1024:.0f}" for k, v in sorted(uss.items())),
                      flush=True)
                last, last_t = snap, now
                for name, times in sorted(opened.items()):
                    done = [t for t in times if t is not None]
                    changed, settled = pg.median(a for a, _ in done), pg.median(b for _, b in done)
                    print(f"    {name}: {len(times)} switches, {len(times) - len(done)} never painted; from the"
                          f" click, first change {changed:.2f} s, settled {settled:.2f} s (medians)", flush=True)
                opened = {}
        d.x11(build, "shot", os.path.join(artifacts, "end.png"))
        shutil.copy(os.path.join(work, "program.log"), os.path.join(artifacts, "program.log"))
        print(f"end: {restarts} web-process restarts in {(time.monotonic() - start) / 60:.1f} min", flush=True)
    after_log = kernel_segfaults()
    if before_log is None or after_log is None:
        print("kernel log: not readable here (dmesg failed)")
    else:
        fresh = after_log[len(before_log):] if after_log[:len(before_log)] == before_log else after_log
        print(f"kernel log: {len(fresh)} new segfault line(s)")
        for line in fresh:
            print("  " + line)


if __name__ == "__main__":
    main()
