#!/usr/bin/python3
"""Start-up and memory of the program next to a bare WebKitGTK window (printed, not asserted).

  startup_bench.py --build BUILD_DIR [--runs 5]

Uses BUILD_DIR/bin/quellmar-e2e (no access token: the page shows its setup state), BUILD_DIR/bin/
qm-bare-webkit and BUILD_DIR/bin/qm-x11-helper. Each run gets its own Xvfb (white root window) and
session bus with a desktop portal that prefers dark, and an empty home directory. "First content" is
the time from the program's start until dark page pixels cover more than half of a screenshot
(sampled every 50 ms; the unpainted window and the root are light); memory is the summed RSS and PSS of
the program and all its WebKit processes, 3 s after first content. Medians of the runs.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "dbus_fakes.py")


def dark_share(png):
    pb = GdkPixbuf.Pixbuf.new_from_file(png)
    data, stride, n = pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()
    hits = total = 0
    for y in range(0, pb.get_height(), 8):
        for x in range(0, pb.get_width(), 8):
            p = y * stride + x * n
            total += 1
            hits += (data[p] + data[p + 1] + data[p + 2]) < 180
    return hits / total


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return pids


def memory_kib(pid):
    rss = pss = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    k, v = line.split(":", 1)
                    if k == "Rss":
                        rss += int(v.split()[0])
                    elif k == "Pss":
                        pss += int(v.split()[0])
        except OSError:
            pass
    return rss, pss


def one_run(argv, helper):
    d = tempfile.mkdtemp(prefix="qm-bench-")
    procs = []
    try:
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               start_new_session=True)
        procs.append(bus)
        address = bus.stdout.readline().decode().strip()
        r, w = os.pipe()
        procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1100x900x24", "-nolisten", "tcp",
                                       "-noreset", "-wr"], pass_fds=(w,), stderr=subprocess.DEVNULL, start_new_session=True))
        os.close(w)
        with os.fdopen(r) as f:
            display = ":" + f.readline().strip()
        home = os.path.join(d, "home")
        os.makedirs(home)
        env = {"PATH": os.environ["PATH"], "HOME": home, "DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address,
               "XDG_RUNTIME_DIR": d, "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11"}
        logs = os.path.join(d, "logs")
        os.makedirs(logs)
        procs.append(subprocess.Popen(["/usr/bin/python3", FAKES, "--log", logs, "--portal", "dark"], env=env,
                                      start_new_session=True))
        while not os.path.exists(os.path.join(logs, "ready")):
            time.sleep(0.02)
        shot = os.path.join(d, "shot.png")
        t0 = time.monotonic()
        prog = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        procs.append(prog)
        first = None
        while time.monotonic() - t0 < 30:
            subprocess.run([helper, "shot", shot], env=env, check=False)
            if os.path.exists(shot) and dark_share(shot) > 0.5:
                first = time.monotonic() - t0
                break
            time.sleep(0.05)
        time.sleep(3)
        rss, pss = memory_kib(prog.pid)
        return first, rss, pss
    finally:
        for p in reversed(procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        shutil.rmtree(d, ignore_errors=True)


def measure(name, argv, helper, runs):
    results = [one_run(argv, helper) for _ in range(runs)]
    firsts = [r[0] for r in results if r[0] is not None]
    first = statistics.median(firsts) if firsts else float("nan")
    rss = statistics.median(r[1] for r in results)
    pss = statistics.median(r[2] for r in results)
    print(f"{name:>16}: first content {first * 1000:7.0f} ms   RSS {rss / 1024:6.1f} MiB   PSS {pss / 1024:6.1f} MiB"
          f"   ({len(firsts)}/{runs} runs painted)")
    return first, rss, pss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    b = os.path.join(a.build, "bin")
    helper = os.path.join(b, "qm-x11-helper")
    bare = measure("bare WebKitGTK", [os.path.join(b, "qm-bare-webkit"), "#0c141a"], helper, a.runs)
    prog = measure("quellmar", [os.path.join(b, "quellmar-e2e")], helper, a.runs)
    print(f"{'ratio':>16}: first content {prog[0] / bare[0]:.2f}x   RSS {prog[1] / bare[1]:.2f}x   "
          f"PSS {prog[2] / bare[2]:.2f}x")


if __name__ == "__main__":
    main()
