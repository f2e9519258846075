#!/usr/bin/python3
"""The Peers view in the real program, in WebKitGTK: from an input to the painted frame (printed, not asserted).

  peers_view_bench.py --build BUILD_DIR [--peers 1000] [--rounds 5] [--json OUT]
                      [--inject PEERS [--inject-networks NETWORKS]]

The test build under Xvfb against the fake service (BUILD/bin/fake-zerotier) with --peers peers whose
replies stay the same, the window followed frame by frame by `BUILD/bin/qm-x11-helper watch`. Each input is
given through the test build's page channel (the session-bus object that runs a script in the page),
the way the page's own handlers receive a click or a keystroke:

  open            a click on the rail's Peers item, from the dashboard
  sort            a click on a column head (each column twice: ascending, then descending)
  filter key      one keystroke in the filter field (a character added or taken away)
  clear filter    the filter field emptied
  row open        a click on a row's head (it opens; the next click on it closes it)
  scroll          40 steps of 120 px, one every 16 ms, on the main area
  floor           a block of 200 × 60 px shown over the page or taken away: what any change costs,
                  whatever the page holds (the engine's painting and the way to the X window)

For each input: "painted", the time from just before the call until the first frame that differs
from the one before the input in more than 0.5 % of the window's pixels, and "settled", the last
such frame before 0.4 s without one (for "open" that holds the rail items' highlight fading from
the old item to the new, 0.15 s: read "painted" for the view). Beside them the page's own split, measured in the page around the
same input: "script" until the interface has updated (its update runs in microtasks, before any
task: a task could be the engine's rendering update), "layout" the style and layout then forced at
once, and "frame" until the frame after the input (a requestAnimationFrame and a task after it).
Layout that the update forces itself (reading a size) counts as script. The call's own cost (a script that does nothing, through the same channel) is
printed once; it is part of "painted". For the scroll: the frames painted while it scrolls, the
longest gap between two, and the frames in which the drawn cards did not cover the visible part of
the list (checked in the page at every animation frame).

--inject gives the page PEERS peers (and NETWORKS networks) itself, through the page channel, once
the service's have arrived: more than the client takes from the service (it refuses a list above
16 MiB, about 33,000 of the generated peers), in the form the program's change events carry. The
inputs then run on that list, and one more line, "poll", is a change of every peer's latency by 1 ms
handed to the page as the poll loop's event would be. That changes a digit or two in every drawn card,
too few pixels for the 0.5 % above, so its "painted" and "settled" are the first and the last repaint
of the list's visible part (X damage meeting it, of any size; the list is first left without one for
0.4 s), and a line under it says in how many of the drawn cards the latency shown changed.

Medians over --rounds inputs of each kind, with (min–max). Stopped with ^C or SIGTERM, nothing is
left running. --json writes the medians (ms) for the interface bench (ui/bench), which prints them
beside Chromium's.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from common import program as pg  # noqa: E402

FILTER = "Filter peers — address, role, or path"
QUIET_S = 0.4

# In the page: one input given as the page's handlers receive it, and the page's own split of what
# follows. `act` is the body of a function that gives the input.
TIMED = r"""
const t0 = performance.now();
(() => { %s })();
for (let i = 0; i < 4; i++) await Promise.resolve();
const script = performance.now() - t0;
void document.body.offsetHeight;
const layout = performance.now() - t0 - script;
await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
return { script, layout, frame: performance.now() - t0, count: Number(document.querySelector('.rows')?.dataset.count ?? -1) };
"""

NAV = r"""
const b = [...document.querySelectorAll('nav[aria-label=Main] button')].find((e) => e.textContent.trim() === %s);
if (!b) throw new Error('no rail item');
b.click();
"""
SORT = r"""document.querySelectorAll('.cols button')[%d].click();"""
HEAD = r"""
const h = document.querySelectorAll('.rows > .peer .head')[%d];
if (!h) throw new Error('no row head');
h.click();
"""
# The floor: a block of 200 × 60 px (more than 0.5 % of the window) shown over the page, or taken
# away again; what any change costs from the call to the painted frame, whatever the page holds.
BLOCK = r"""
let el = document.getElementById('qm-bench-block');
if (el) { el.remove(); return; }
el = document.createElement('div');
el.id = 'qm-bench-block';
el.style.cssText = 'position:fixed;left:40%;top:40%;width:200px;height:60px;background:#e05;z-index:99';
document.body.append(el);
"""
KEY = r"""
const input = document.querySelector('input[aria-label="%s"]');
input.value = %s;
input.dispatchEvent(new Event('input', { bubbles: true }));
"""

SCROLL = r"""
const main = document.querySelector('main');
main.scrollTop = 0;
await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
const s = { frames: 0, blank: 0, stop: false };
const box = main.getBoundingClientRect();
const loop = () => {
  s.frames++;
  const cards = document.querySelectorAll('.rows > .peer');
  const list = document.querySelector('.rows').getBoundingClientRect();
  const lo = Math.max(box.top, list.top);
  const hi = Math.min(box.bottom, list.bottom);
  const top = cards[0]?.getBoundingClientRect();
  const bottom = cards[cards.length - 1]?.getBoundingClientRect();
  if (hi > lo && (!top || top.top > lo + 1 || bottom.bottom < hi - 1)) s.blank++;
  if (!s.stop) requestAnimationFrame(loop);
};
requestAnimationFrame(loop);
const t0 = performance.now();
for (let i = 0; i < %d; i++) {
  main.scrollBy(0, %d);
  await new Promise((ok) => setTimeout(ok, 16));
}
await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
s.stop = true;
return { frames: s.frames, blank: s.blank, ms: performance.now() - t0, top: main.scrollTop };
"""


# The visible part of the list, in window pixels (x0, y0, x1, y1).
LIST_BOX = r"""
const main = document.querySelector('main').getBoundingClientRect();
const list = document.querySelector('.rows').getBoundingClientRect();
return [Math.max(main.left, list.left), Math.max(main.top, list.top),
        Math.min(main.right, list.right), Math.min(main.bottom, list.bottom)].map(Math.round);
"""
# The latency each drawn card shows, in the list's order.
LATENCIES = "return [...document.querySelectorAll('.rows > .peer .latency')].map((e) => e.textContent.trim());"


def quiet(changes, seconds=QUIET_S, timeout=30):
    """Waits until `changes` (times of changes after a time) has had none for `seconds`."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        seen = changes(0)
        if not seen or time.monotonic_ns() - seen[-1] > seconds * 1e9:
            return
        time.sleep(0.02)


def timed(page, watch, act, timeout=30, changes=None):
    """Gives one input; returns the page's split and the painted and settled times (ms), or None for
    frames when nothing changed within `timeout`. What counts as a change: `changes` (times after a
    time), by default the frames that changed in more than 0.5 % of the window's pixels."""
    changes = changes or watch.settled_after
    quiet(changes)
    t0 = time.monotonic_ns()
    split = page.run(TIMED % act)
    end = time.monotonic() + timeout
    painted = settled = None
    while time.monotonic() < end:
        changes_now = changes(t0)
        if changes_now and time.monotonic_ns() - changes_now[-1] > QUIET_S * 1e9:
            painted, settled = (changes_now[0] - t0) / 1e6, (changes_now[-1] - t0) / 1e6
            break
        time.sleep(0.01)
    return dict(split, painted=painted, settled=settled)


def call_cost(page, rounds=10):
    out = []
    for _ in range(rounds):
        t0 = time.monotonic_ns()
        page.run("return 0")
        out.append((time.monotonic_ns() - t0) / 1e6)
    return pg.median(out)


def line(name, runs):
    def col(key):
        xs = [r[key] for r in runs if r.get(key) is not None]
        return f"{pg.median(xs):6.1f} ({pg.spread(xs)})"
    missing = sum(r["painted"] is None for r in runs)
    note = f", {missing} without a changed frame" if missing else ""
    return (f"{name:<13} painted {col('painted')}  settled {col('settled')}  | page: script {col('script')}, "
            f"layout {col('layout')}, frame {col('frame')}  [{len(runs)} runs{note}]")


def measure(build, args):
    results = {}
    with pg.workdir("qm-bench-peers-view-") as work, \
            pg.running_program(build, work, args.peers, args.networks) as (service, desktop, prog):
        page = desktop.page_channel
        page.until("the page's interface", "return !!document.querySelector('nav[aria-label=Main] button')")
        # Once through the view with every peer loaded (the first showing also loads its fonts).
        def shown(count):
            page.run(NAV % json.dumps("Peers"))
            return page.run("return Number(document.querySelector('.rows')?.dataset.count ?? 0)") >= count
        pg.wait_for("the peers in the page", lambda: shown(args.peers), 60, step=0.5)
        peers = args.peers
        if args.inject:  # after the service's peers, which would replace the bench's
            page.run(pg.inject_script(args.inject, args.inject_networks))
            peers = args.inject
            pg.wait_for("the bench's peers in the page", lambda: shown(peers), 60, step=0.5)
        page.run(NAV % json.dumps("Dashboard"))
        watch = pg.FrameWatch(build, desktop.env)
        try:
            pg.wait_for("the window's first frame", lambda: watch.last("settled"), 20)
            time.sleep(3)  # the start's beacon beats
            cost = call_cost(page)
            load0 = os.getloadavg()

            opens = []
            for _ in range(args.rounds):
                timed(page, watch, NAV % json.dumps("Dashboard"))
                opens.append(timed(page, watch, NAV % json.dumps("Peers")))
            results["open"] = opens
            results["floor"] = [timed(page, watch, BLOCK) for _ in range(2 * args.rounds)]

            sorts = []
            for i in range(max(args.rounds, 8)):
                sorts.append(timed(page, watch, SORT % ((i // 2) % 4)))
            results["sort"] = sorts
            # Back to the view's own order (latency ascending) for the rest.
            timed(page, watch, NAV % json.dumps("Dashboard"))
            timed(page, watch, NAV % json.dumps("Peers"))

            keys, counts = [], []
            seq = ["5", "5a", "5", "5b", "5", "5c", "5", "5d"]
            for v in seq[:max(args.rounds, 8)]:
                r = timed(page, watch, KEY % (FILTER, json.dumps(v)))
                keys.append(r)
                counts.append(r["count"])
            results["filter key"] = keys

            clears = []
            for i in range(args.rounds):
                timed(page, watch, KEY % (FILTER, json.dumps(f"{i % 10}e")))
                clears.append(timed(page, watch, KEY % (FILTER, json.dumps(""))))
            results["clear filter"] = clears

            if args.inject:
                # A poll moves every latency by 1 ms: a digit or two in each drawn card, too few pixels
                # for a changed frame. Its times follow the repaints of the list instead, which every
                # such poll makes, and the cards' latencies before and after show that it changed them.
                box = page.run(LIST_BOX)
                polls = []
                for k in range(args.rounds):
                    shown = page.run(LATENCIES)
                    r = timed(page, watch, "window.__qmBenchPoll(%d);" % (k + 1),
                              changes=lambda t: watch.redrawn_after(t, box))
                    after = page.run(LATENCIES)
                    r["cards"] = (sum(a != b for a, b in zip(shown, after)), len(after))
                    polls.append(r)
                results["poll"] = polls

            rows = []
            for i in range(args.rounds * 2):
                rows.append(timed(page, watch, HEAD % ((i // 2) % 3)))
            results["row open"] = rows[0::2]
            results["row close"] = rows[1::2]

            quiet(watch.settled_after)
            t0 = time.monotonic_ns()
            sc = page.run(SCROLL % (40, 120))
            t1 = time.monotonic_ns()
            frames = [t for t in watch.settled_after(t0) if t <= t1]
            gaps = [(b - a) / 1e6 for a, b in zip([t0] + frames, frames + [t1])]
            load1 = os.getloadavg()
        finally:
            watch.close()

    given = f", {args.inject_networks} networks, given to the page by the bench" if args.inject else ""
    print(f"== Peers view in WebKitGTK, {peers} peers{given} (test build, Xvfb); "
          f"load {load0[0]:.1f} → {load1[0]:.1f} (1 min), {os.cpu_count()} cores", flush=True)
    print(f"page channel call (a script that does nothing): {cost:.1f} ms, part of every 'painted'")
    for name, runs in results.items():
        print(line(name, runs))
        if name == "poll":
            changed = [r["cards"][0] for r in runs]
            print(f"  poll: painted and settled from the repaints of the list (X damage over it, any size); "
                  f"drawn cards whose latency it changed {pg.spread(changed)} of {runs[-1]['cards'][1]}")
    print(f"  filter keystrokes left {counts} of {peers} rows")
    print(f"scroll, 40 × 120 px every 16 ms: {len(frames)} frames painted in {(t1 - t0) / 1e6:.0f} ms, "
          f"longest gap {max(gaps):.0f} ms; page: {sc['frames']} animation frames, "
          f"{sc['blank']} with part of the list undrawn, scrolled to {sc['top']:.0f} px")
    summary = {name: {k: pg.median([r[k] for r in runs if r.get(k) is not None])
                      for k in ("painted", "settled", "script", "layout", "frame")}
               for name, runs in results.items()}
    summary["scroll"] = {"frames": len(frames), "longest_gap": max(gaps), "blank": sc["blank"]}
    summary["load"] = [load0[0], load1[0]]
    return summary


def main():
    args = pg.arguments(__doc__, peers=1000, networks=10, rounds=(int, 5), json=(str, ""),
                        inject=(int, 0), inject_networks=(int, 0))
    build = pg.Build(args.build)
    with build.root_lock():
        summary = measure(build, args)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(summary, f)


if __name__ == "__main__":
    main()
