#!/usr/bin/python3
"""A long run of the program under load: does the web process survive? (printed, not asserted)

  soak_bench.py --build BUILD_DIR [--minutes 30] [--switch 30] [--peers 1000 --networks 100]
                [--view alternate|peers|dashboard] [--static] [--env NAME=VALUE,...]
                [--inject PEERS [--inject-networks NETWORKS]]

The test build under Xvfb against the fake service with --peers peers whose latencies change on
every poll, switching between the Peers view and the dashboard every --switch seconds by a click on
the rail (through the X server, as a pointer would). Every minute it prints the web process's pid and
how many times a new one appeared (the shell's revival after a crash), the CPU of every process over
that minute as a share of one core, every process's PSS and USS, and what the page holds (its
elements, through the test build's page channel). At the end: the CPU of every process over the
whole run, the view switches' paint times, PSS and USS at the first and the last minute with the
slope of a line fitted through every minute, where the web process's memory grew (its mappings by
kind), and the kernel log's segfault lines that appeared during the run, when it is readable.

--view peers or dashboard keeps one view instead of alternating; --static keeps the peers as they
are. Beside the default run they tell apart what grows with the changes from what grows with the
view switches. --env adds variables to the program's environment, which its web process inherits
(for example JSC_logGC=1 to have the script engine log each collection in the program's log).

--inject gives the page PEERS peers (and NETWORKS networks) itself, more than the client takes from
the service (it refuses a list above 16 MiB, about 33,000 peers): the page builds them and hands
them to its event entry as the program's change events would, both again every 2 s with every
peer's latency changed (see program.INJECT). The service's replies then stay the same, so that only
the bench's lists reach the page.
"""
import os
import shutil
import subprocess
import sys
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from common import program as pg  # noqa: E402

NAV = {"dashboard": (70, 120), "peers": (70, 194)}  # rail items in window coordinates
# What the page holds: its elements, and the cards of the Peers view drawn now.
PAGE_PROBE = ("return [document.getElementsByTagName('*').length, "
              "document.querySelectorAll('.kelm').length];")


def page_counts(page):
    """(elements, cards) in the page, through the test build's page channel; None when it does not answer."""
    try:
        return tuple(page.run(PAGE_PROBE, timeout=30))
    except dbus.exceptions.DBusException:
        return None


def mapping_kinds(pid):
    """The process's PSS (KiB) by kind of mapping: malloc's heap, anonymous memory, shared memory
    (memfd, /dev/shm: buffers shared with the compositor), files (libraries, fonts), the rest."""
    out = {}
    kind = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if not head:
                    continue
                if "-" in head[0] and not head[0].endswith(":"):
                    name = head[5] if len(head) > 5 else ""
                    if name == "[heap]":
                        kind = "heap"
                    elif name.startswith("/memfd:") or name.startswith("/dev/shm") or "(deleted)" in line:
                        kind = "shared"
                    elif name.startswith("/"):
                        kind = "files"
                    elif name == "":
                        kind = "anonymous"
                    else:
                        kind = "other"
                elif head[0] == "Pss:" and kind:
                    out[kind] = out.get(kind, 0) + int(head[1])
    except OSError:
        pass
    return out


def slope(points):
    """Least-squares slope of (x, y) points, y per unit of x; nan with fewer than two."""
    if len(points) < 2:
        return float("nan")
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else float("nan")


def kernel_segfaults():
    """Segfault lines of the kernel log, or None when it cannot be read."""
    r = subprocess.run(["dmesg"], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return [line for line in r.stdout.splitlines() if "segfault" in line or "general protection" in line]


def main():
    args = pg.arguments(__doc__, peers=1000, networks=100, minutes=(float, 30), switch=(float, 30),
                        view=(str, "alternate"), static=(bool, False), env=(str, ""),
                        inject=(int, 0), inject_networks=(int, 0))
    env = dict(kv.split("=", 1) for kv in args.env.split(",") if "=" in kv)
    if args.view not in ("alternate", "peers", "dashboard"):
        raise SystemExit("--view is alternate, peers or dashboard")
    build = pg.Build(args.build)
    before_log = kernel_segfaults()
    with build.root_lock(), pg.workdir("qm-bench-soak-") as work, \
            pg.running_program(build, work, args.peers, args.networks,
                               changing=not (args.static or args.inject), env=env) as (service, d, p):
        page = d.page_channel
        if args.inject:
            # Fails until the page's event entry is there. Both lists go again every 2 s, so they
            # also replace the service's should the program's first events come after them.
            script = pg.inject_script(args.inject, args.inject_networks, every_ms=2000)
            page.until("the bench's lists in the page", script, 60)
        seen_web = set(pg.web_pids(p.pid))
        web_was = seen_web
        restarts = 0
        start = time.monotonic()
        last = first = pg.snapshot(p.pid)
        last_t = start
        next_switch = start + args.switch
        view = "dashboard"
        minute = 0
        shot = set()
        opened = {}
        all_opened = {}
        # Several soaks may run beside each other on one build: each keeps its own pictures and log.
        artifacts = os.path.join(build.artifacts, f"soak-{time.strftime('%H%M%S')}-{os.getpid()}")
        os.makedirs(artifacts, exist_ok=True)
        if args.view == "peers":
            view = "peers"
            for _ in range(10):  # until the Peers view shows its cards (the page may still be starting)
                d.switch_view(build, *NAV[view], timeout=args.switch)
                if (page_counts(page) or (0, 0))[1] > 0:
                    break
                time.sleep(1)
        kinds_start = {}  # web pid -> its mappings by kind at its first minute
        series = {"PSS": {}, "USS": {}}  # -> role -> [(minute, MiB)]
        given = (f"{args.inject} peers and {args.inject_networks} networks given to the page, the peers changing"
                 f" every 2 s (the service's {args.peers} unchanging)" if args.inject else
                 f"{args.peers} peers {'unchanging' if args.static else 'changing every poll'}")
        print(f"start: web process {sorted(seen_web)}, {given}, view {args.view}", flush=True)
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
            if args.view == "alternate" and now >= next_switch:
                view = "peers" if view == "dashboard" else "dashboard"
                took = d.switch_view(build, *NAV[view], timeout=args.switch)
                opened.setdefault(view, []).append(took)
                all_opened.setdefault(view, []).append(took)
                next_switch = time.monotonic() + args.switch
                if view not in shot:  # one picture of each view, to check the clicks land
                    shot.add(view)
                    d.x11(build, "shot", os.path.join(artifacts, f"{view}.png"))
            if now - last_t >= 60:
                minute += 1
                snap = pg.snapshot(p.pid)
                cpu = pg.cpu_share(last, snap, now - last_t)
                pss, uss = pg.by_role(snap, "pss"), pg.by_role(snap, "uss")
                for name, values in (("PSS", pss), ("USS", uss)):
                    for k, v in values.items():
                        series[name].setdefault(k, []).append((minute, v / 1024))
                for pid in web:
                    kinds_start.setdefault(pid, mapping_kinds(pid))
                counts = page_counts(page)
                print(f"minute {minute:3}  polls {service.count('/peer'):5}  web {sorted(web)} restarts {restarts}"
                      f"  window {d.x11(build, 'state', pg.TITLE).stdout.strip()}   CPU "
                      + " ".join(f"{k} {100 * v:.0f}%" for k, v in sorted(cpu.items()))
                      + "   PSS MiB " + " ".join(f"{k} {v / 1024:.0f}" for k, v in sorted(pss.items()))
                      + "   USS MiB " + " ".join(f"{k} {v / 1024:.0f}" for k, v in sorted(uss.items()))
                      + (f"   page {counts[0]} elements, {counts[1]} cards" if counts else "   page: no answer"),
                      flush=True)
                for pid in sorted(web):
                    print(f"    web {pid} PSS MiB by mapping: " + ", ".join(
                        f"{k} {v / 1024:.0f}" for k, v in sorted(mapping_kinds(pid).items())), flush=True)
                last, last_t = snap, now
                for name, times in sorted(opened.items()):
                    done = [t for t in times if t is not None]
                    changed, settled = pg.median(a for a, _ in done), pg.median(b for _, b in done)
                    print(f"    {name}: {len(times)} switches, {len(times) - len(done)} never painted; from the"
                          f" click, first change {changed:.2f} s, settled {settled:.2f} s (medians)", flush=True)
                opened = {}
        whole = time.monotonic() - start
        cpu = pg.cpu_share(first, pg.snapshot(p.pid), whole)
        print(f"CPU over the whole run ({whole / 60:.1f} min): "
              + " ".join(f"{k} {100 * v:.1f}%" for k, v in sorted(cpu.items())), flush=True)
        for name, times in sorted(all_opened.items()):
            done = [t for t in times if t is not None]
            print(f"{name} view switches: {len(times)}, {len(times) - len(done)} never painted; from the click, "
                  f"first change median {pg.median(a for a, _ in done):.2f} s (max {max((a for a, _ in done), default=float('nan')):.2f}), "
                  f"settled median {pg.median(b for _, b in done):.2f} s (max {max((b for _, b in done), default=float('nan')):.2f})",
                  flush=True)
        for name, by_role in series.items():
            print(f"{name} MiB, minute 1 -> last, slope of a line through every minute: " + "; ".join(
                f"{k} {pts[0][1]:.0f} -> {pts[-1][1]:.0f}, {slope(pts):+.2f}/min" for k, pts in sorted(by_role.items())),
                  flush=True)
        for pid in sorted(web_was):
            if pid in kinds_start:
                end_kinds = mapping_kinds(pid)
                print(f"web process {pid} PSS MiB by mapping, minute 1 -> end: " + ", ".join(
                    f"{k} {kinds_start[pid].get(k, 0) / 1024:.0f} -> {end_kinds.get(k, 0) / 1024:.0f}"
                    for k in sorted(set(kinds_start[pid]) | set(end_kinds))), flush=True)
        d.x11(build, "shot", os.path.join(artifacts, "end.png"))
        shutil.copy(os.path.join(work, "program.log"), os.path.join(artifacts, "program.log"))
        print(f"artifacts: {artifacts}", flush=True)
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
