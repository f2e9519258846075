#!/usr/bin/python3
"""Start-up and memory of the program next to a bare WebKitGTK window, as the user sees it (printed,
not asserted).

  startup_bench.py --build BUILD_DIR [--rounds 7] [--settle 10] [--peers 5 --networks 2]
                   [--variants bare,bare-nogpu,service,no-service,hung] [--long-minutes 10]

Variants: "bare" (BUILD/bin/qm-bare-webkit, one static page, with WebKit's default settings: on
llvmpipe it composites with GL), "bare-nogpu" (the same window with the program's own settings where
the session's GL is a software rasteriser: acceleration policy "never" and CPU painting; the true
floor on such a machine), "service" (the test build against the
fake service: the dashboard with its data), "no-service" (no port, no token: the setup wizard),
"hung" (a service that accepts connections and never answers). Every round runs each variant in a
shuffled order, first with a fresh HOME set up for it ("fresh") and then again on that HOME ("warm").
Each run has its own Xvfb, session bus (dark desktop portal) and D-Bus fakes.

From exec, frame by frame (bin/qm-x11-helper watch on X damage):
  mapped     the window becomes viewable
  paint      the first frame that is not of one colour (whatever the window's blank colour is)
  complete   the frame that stays: the last frame differing from its predecessor in more than 0.5 %
             of the pixels, once nothing has changed that much for --settle seconds
The phases beside them: the web and network processes appearing and the first request the service
received (exec → first request); CPU per process between the moments, the last phase (complete →
sample) being the --settle seconds after content complete (the beacons' beats after start). Memory: RSS/PSS/USS of every process of the tree --settle seconds
after content complete; CPU: ticks of every process up to then.

Prints medians and spreads (min–max) per variant, per-round paired ratios against each bare window
of the same round and temperature (named in every line), and every process's memory. Screenshots of the three moments of the
first round go to BUILD/bench-artifacts/startup/. --long-minutes N: afterwards, the program against
1,000 changing peers and 100 networks for N minutes beside the bare window, PSS every minute.
"""
import os
import random
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from common import program as pg  # noqa: E402

VARIANTS = ("bare", "bare-nogpu", "service", "no-service", "hung")
BARE_COLOUR = "#0c141a"  # the program's dark page background


def watch_children(top, t0, found, samples, stop):
    """Notes when the web and network processes first appear under the program (every 5 ms), and
    the CPU ticks of every process of the tree every 50 ms: [(ns since exec, {role: ticks})]."""
    last = 0
    while not stop.is_set():
        now = time.monotonic_ns()
        if len(found) < 2:
            for p in pg.tree(top):
                r = pg.role(p, top)
                if r in ("web", "network") and r not in found:
                    found[r] = now - t0
        if now - last >= 50_000_000:
            last = now
            samples.append((now - t0, pg.by_role(pg.snapshot(top), "ticks")))
        time.sleep(0.005)


def cpu_phases(samples, marks):
    """CPU ms per role between consecutive marks (ms since exec), from the samples just before each."""
    def at(ms):
        best = {}
        for t, ticks in samples:
            if t / 1e6 > ms:
                break
            best = ticks
        return best
    out = {}
    points = [("exec", 0.0)] + [(k, v) for k, v in marks if v is not None]
    for (a, ta), (b, tb) in zip(points, points[1:]):
        s, e = at(ta), at(tb)
        out[f"{a}→{b}"] = {r: (e.get(r, 0) - s.get(r, 0)) * 1000 / pg.CLK_TCK for r in e}
    return out


def one_run(build, variant, home, work, args, shots=None):
    """One start of `variant` on `home`; returns its figures (ms from exec) and its processes' memory."""
    service = None
    desktop = None
    watch = None
    prog = None
    stop_children = threading.Event()
    try:
        if variant in ("service", "hung"):
            service = pg.FakeService(build, work, peers=args.peers, networks=args.networks, hung=variant == "hung")
            build.set_service(service.port, pg.TOKEN)
        else:
            build.set_service()
        desktop = pg.Desktop(work, home)
        watch = pg.FrameWatch(build, desktop.env, shots)
        argv = [build.bare, BARE_COLOUR, *pg.BARES[variant]] if variant in pg.BARES else [build.program]
        wall0 = time.time()
        prog, t0 = pg.launch(argv, desktop.env, os.path.join(work, "program.log"))
        children, samples = {}, []
        threading.Thread(target=watch_children, args=(prog.pid, t0, children, samples, stop_children),
                         daemon=True).start()

        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(0.1)
            if prog.poll() is not None:
                raise RuntimeError(f"{variant} ended with {prog.returncode}")
            done = watch.last("settled")
            if done is not None and time.monotonic_ns() - done >= args.settle * 1e9:
                break
        snap = pg.snapshot(prog.pid)
        complete = watch.last("settled")
        first_request = None
        if service:
            reqs = service.requests()
            if reqs:
                first_request = reqs[0]["timeMs"] - wall0 * 1000
        ms = lambda t: None if t is None else (t - t0) / 1e6  # noqa: E731
        sampled = ms(time.monotonic_ns())
        marks = [("mapped", ms(watch.first("mapped"))), ("paint", ms(watch.first("first-paint"))),
                 ("complete", ms(complete)), ("sample", sampled)]
        time.sleep(0.1)  # one more CPU sample after the memory sample
        return {
            "mapped": marks[0][1], "paint": marks[1][1], "complete": marks[2][1],
            "phases": cpu_phases(list(samples), marks),
            "web": None if "web" not in children else children["web"] / 1e6,
            "network": None if "network" not in children else children["network"] / 1e6,
            "request": first_request, "blanks": [(ms(t), c) for t, c in watch.blanks()], "procs": snap,
        }
    finally:
        stop_children.set()
        if prog:
            pg.stop(prog)
        if watch:
            watch.close()
        if desktop:
            desktop.close()
        if service:
            service.close()


def fmt(x):
    return "   -  " if x is None else f"{x:6.0f}"


def report(results, variants):
    keys = ("mapped", "paint", "complete")
    print("\n== exec → mapped / first page paint / content complete, ms: median (min–max) ==")
    for temp in ("fresh", "warm"):
        for v in variants:
            rs = [r for r in results if r["variant"] == v and r["temp"] == temp]
            cells = [f"{k} {pg.median(r[k] for r in rs):6.0f} ({pg.spread(r[k] for r in rs):>11})" for k in keys]
            print(f"{temp:5} {v:10} " + "   ".join(cells) + f"   n={len(rs)}")

    print("\n== phases, ms from exec (median): network and web process appear, first service request, moments ==")
    for v in variants:
        if v in pg.BARES:
            continue
        rs = [r for r in results if r["variant"] == v]
        print(f"{v:10} " + "   ".join(f"{k} {pg.median(r[k] for r in rs):6.0f}"
                                      for k in ("network", "web", "request", "mapped", "paint", "complete")))
    print("\n== CPU ms per process between the moments (median over the runs) ==")
    for v in variants:
        rs = [r for r in results if r["variant"] == v]
        phases = list(rs[0]["phases"]) if rs else []
        cells = []
        for ph in phases:
            roles = sorted({k for r in rs for k in r["phases"].get(ph, {})})
            cells.append(f"{ph}: " + " ".join(f"{k} {pg.median(r['phases'].get(ph, {}).get(k, 0) for r in rs):.0f}"
                                             for k in roles if k != "total"))
        print(f"{v:10} " + "   ".join(cells))
    print("\n== CPU in the --settle seconds after content complete, program + web, ms: median (min–max) ==")
    for v in variants:
        rs = [r for r in results if r["variant"] == v]
        after = [sum(r["phases"].get("complete→sample", {}).get(k, 0) for k in ("program", "web")) for r in rs]
        print(f"{v:10} {pg.median(after):5.0f} ({pg.spread(after)})   n={len(rs)}")
    blank = next((r for r in results if r["variant"] not in pg.BARES), None)
    if blank:
        for v in variants:
            r = next(x for x in results if x["variant"] == v)
            print(f"{v:10} blank frames before the first paint: "
                  + (", ".join(f"#{c} at {t:.0f}" for t, c in r["blanks"]) or "none"))

    pairs = {}
    for r in results:
        pairs.setdefault((r["round"], r["temp"]), {})[r["variant"]] = r
    for base in (b for b in pg.BARES if b in variants):
        print(f"\n== paired ratios against the bare window '{base}' of the same round and temperature: "
              "median (min–max) ==")
        for v in variants:
            if v in pg.BARES:
                continue
            rows = {f"paint / {base} paint": [], f"complete / {base} paint": [],
                    f"complete / {base} complete": [], f"PSS / {base} PSS": [],
                    f"Pss_Anon / {base} Pss_Anon": []}
            for group in pairs.values():
                b, x = group.get(base), group.get(v)
                if not b or not x:
                    continue
                for name, num, den in ((f"paint / {base} paint", x["paint"], b["paint"]),
                                       (f"complete / {base} paint", x["complete"], b["paint"]),
                                       (f"complete / {base} complete", x["complete"], b["complete"]),
                                       (f"PSS / {base} PSS", pg.by_role(x["procs"], "pss")["total"],
                                        pg.by_role(b["procs"], "pss")["total"]),
                                       (f"Pss_Anon / {base} Pss_Anon", pg.by_role(x["procs"], "anon")["total"],
                                        pg.by_role(b["procs"], "anon")["total"])):
                    if num is not None and den:
                        rows[name].append(num / den)
            print(f"{v:10} " + "   ".join(f"{k} {pg.median(xs):.2f} ({min(xs, default=0):.2f}–{max(xs, default=0):.2f})"
                                          for k, xs in rows.items()))

    print("\n== memory 10 s after content complete, MiB: median per process (RSS / PSS / USS / Pss_Anon), "
          "summed PSS spread ==")
    for v in variants:
        rs = [r for r in results if r["variant"] == v]
        roles = sorted({i["role"] for r in rs for i in r["procs"].values()})
        cells = []
        for role in roles + ["total"]:
            vals = [tuple(pg.by_role(r["procs"], k).get(role, 0) / 1024 for k in ("rss", "pss", "uss", "anon"))
                    for r in rs]
            cells.append("{} {}".format(role, "/".join(f"{pg.median(v[i] for v in vals):.0f}" for i in range(4))))
        totals = [pg.by_role(r["procs"], "pss")["total"] / 1024 for r in rs]
        print(f"{v:10} " + "   ".join(cells) + f"   (summed PSS {pg.spread(totals)} MiB)")

    print("\n== CPU used up to the memory sample, s: median per process ==")
    for v in variants:
        rs = [r for r in results if r["variant"] == v]
        roles = sorted({i["role"] for r in rs for i in r["procs"].values()})
        print(f"{v:10} " + "   ".join(
            f"{role} {pg.median(pg.by_role(r['procs'], 'ticks').get(role, 0) for r in rs) / pg.CLK_TCK:.2f}"
            for role in roles + ["total"]))


def long_mode(build, args):
    """PSS of the program polling 1,000 changing peers and 100 networks, beside the bare window."""
    print(f"\n== long mode: PSS/USS every minute for {args.long_minutes} min (MiB, per process) ==")
    with pg.workdir("qm-bench-long-") as work:
        service = pg.FakeService(build, work, peers=1000, networks=100, changing=True)
        build.set_service(service.port, pg.TOKEN)
        runs = []
        try:
            for name, argv in (("bare", [build.bare, BARE_COLOUR]), ("bare-nogpu", [build.bare, BARE_COLOUR, "--no-gpu"]),
                               ("service", [build.program])):
                sub = os.path.join(work, "run-" + name)
                os.makedirs(sub)
                d = pg.Desktop(sub, pg.home_for(sub))
                p, _ = pg.launch(argv, d.env, os.path.join(sub, "program.log"))
                runs.append((name, d, p))
            time.sleep(15)  # both have painted their content by then
            for minute in range(args.long_minutes + 1):
                if minute:
                    time.sleep(60)
                cells = []
                for name, _, p in runs:
                    snap = pg.snapshot(p.pid)
                    pss, uss = pg.by_role(snap, "pss"), pg.by_role(snap, "uss")
                    cells.append(f"{name}: " + " ".join(f"{k} {v / 1024:.0f}/{uss[k] / 1024:.0f}"
                                                        for k, v in sorted(pss.items())))
                print(f"minute {minute:3}  polls {service.count('/peer'):4}   " + "   ".join(cells), flush=True)
        finally:
            for _, d, p in runs:
                pg.stop(p)
                d.close()
            service.close()


def main():
    args = pg.arguments(__doc__, peers=5, networks=2, rounds=(int, 7), settle=(float, 10.0),
                        variants=(str, ",".join(VARIANTS)), long_minutes=(int, 0), seed=(int, None))
    build = pg.Build(args.build)
    variants = [v for v in args.variants.split(",") if v]
    rng = random.Random(args.seed)
    results = []
    with build.root_lock():
        try:
            run_rounds(build, args, variants, rng, results)
        except KeyboardInterrupt:  # ^C: the report covers the runs so far
            print(f"\nstopped after {len(results)} runs", flush=True)
        if results:
            report(results, variants)
        if args.long_minutes:
            long_mode(build, args)


def run_rounds(build, args, variants, rng, results):
    """Runs the rounds, appending every run's figures to `results` as it ends."""
    for rnd in range(args.rounds):
        for v in pg.shuffled(variants, rng):
            with pg.workdir(f"qm-bench-{v}-") as work:
                home = pg.home_for(work)
                for temp in ("fresh", "warm"):
                    shots = os.path.join(build.artifacts, "startup", f"{v}-{temp}") if rnd == 0 else None
                    sub = os.path.join(work, temp)
                    os.makedirs(sub)
                    r = one_run(build, v, home, sub, args, shots)
                    r.update(variant=v, temp=temp, round=rnd)
                    results.append(r)
                    pss = pg.by_role(r["procs"], "pss")["total"] / 1024
                    print(f"round {rnd} {v:10} {temp:5} mapped {fmt(r['mapped'])} paint {fmt(r['paint'])} "
                          f"complete {fmt(r['complete'])} web {fmt(r['web'])} request {fmt(r['request'])} "
                          f"PSS {pss:6.1f} MiB", flush=True)


if __name__ == "__main__":
    main()
