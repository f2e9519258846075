// Cost of the interface with many peers and networks, measured in headless Chromium with software
// rendering, against the built page and the fake bridge of the flow tests. Prints its figures; it
// judges none of them.
//
//   npm run bench                    # 1,000 peers / 100 networks, then 10,000 / 1,000
//   QM_BENCH_IDLE_S=60 npm run bench # longer idle CPU sample (default 20 s)
//   QM_BENCH_SIZES=1000:100 npm run bench   # only the given peers:networks cases
//   QM_BUILD_DIR=../build npm run bench      # the build whose test program gives the WebKitGTK figures
//   QM_BENCH_WEBKIT=0 npm run bench          # Chromium only
//
// After Chromium's figures, the same Peers view cases in WebKitGTK (the engine of the program) are
// measured in the real program by bench/peers_view/peers_view_bench.py, when the build has its test
// program, and both engines' medians are printed side by side.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { it } from 'vitest';
import type { Network, Peer, UiSnapshot } from '../src/core/types';
import { network, nodeStatus } from '../tests/fixtures';
import { openApp, type AppSession } from '../tests/e2e/harness';

type Page = AppSession['page'];

function manyPeers(n: number, poll = 0): Peer[] {
  return Array.from({ length: n }, (_, i) => ({
    address: (0x1000000000 + i * 7919).toString(16).slice(-10),
    role: i % 50 === 0 ? 'planet' : i % 17 === 0 ? 'moon' : 'leaf',
    latency: i % 9 === 0 ? -1 : ((i * 37 + poll * 13) % 400) + 1,
    version: '1.14.2',
    paths:
      i % 5 === 0
        ? []
        : [
            { address: `18.${i % 256}.${(i >> 8) % 256}.${i % 200}/${21000 + (i % 9000)}`, active: true, expired: false, preferred: true },
            { address: `fd80:56c2:e21c::${i.toString(16)}/9993`, active: true, expired: poll % 2 === 1, preferred: false },
          ],
  }));
}

function manyNetworks(n: number): Network[] {
  return Array.from({ length: n }, (_, k) =>
    network({
      id: (0x8056c2e21c000000n + BigInt(k)).toString(16),
      name: k % 7 === 0 ? '' : `quellmar-lab-network-${k}`,
      portDeviceName: `zt${k.toString(36)}abcdef`,
      assignedAddresses: [`10.${k % 256}.${k >> 8}.5/24`, `fd80:56c2:e21c:${k.toString(16)}::5/88`],
      routes: [
        { target: `10.${k % 256}.${k >> 8}.0/24`, via: null, metric: 0 },
        { target: `10.200.${k % 256}.0/24`, via: `10.${k % 256}.${k >> 8}.1`, metric: 0 },
        { target: `fd80:56c2:e21c:${k.toString(16)}::/88`, via: null, metric: 0 },
      ],
    }),
  );
}

// ---- processes of the browser session, read from /proc --------------------------------------------

function procStat(pid: number): { ppid: number; ticks: number } | null {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null;
  }
}

/** The browser process of this session's profile and all of its descendants. */
function sessionPids(profile: string): number[] {
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  const parent = new Map<number, number>();
  let root = -1;
  for (const pid of all) {
    const st = procStat(pid);
    if (!st) continue;
    parent.set(pid, st.ppid);
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (root < 0 && cmd.includes(`--user-data-dir=${profile}`) && !cmd.includes('--type=')) root = pid;
    } catch {
      /* gone */
    }
  }
  const out = new Set<number>([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, pp] of parent) if (out.has(pp) && !out.has(pid)) (out.add(pid), (grew = true));
  }
  return [...out].filter((p) => p > 0);
}

const ticks = (pids: number[]) => pids.reduce((a, p) => a + (procStat(p)?.ticks ?? 0), 0);

function rendererRssMb(pids: number[]): number {
  let kb = 0;
  for (const p of pids) {
    try {
      if (!readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'))?.[1] ?? 0);
    } catch {
      /* gone */
    }
  }
  return kb / 1024;
}

// ---- in-page timing -----------------------------------------------------------------------------

type Act =
  | { kind: 'click'; selector: string; text?: string; index?: number }
  | { kind: 'input'; label: string; value: string }
  | { kind: 'emit'; event: string; slot: string };

/**
 * Runs one action in the page. "cost" is the page's own work: the script until the interface has
 * updated, then style and layout forced at once; "frame" runs until the frame after the action has
 * been drawn, which also holds the wait for that frame (up to one frame interval) and paint.
 */
async function timed(page: Page, act: Act): Promise<Timing> {
  return page.evaluate(async (a: Act) => {
    const w = window as unknown as { __fakeBridge: { emit(e: string, p: unknown): void }; __bench: Record<string, unknown> };
    const t0 = performance.now();
    if (a.kind === 'click') {
      const all = [...document.querySelectorAll<HTMLElement>(a.selector)];
      const el = a.text ? all.find((e) => e.textContent?.trim() === a.text) : all[a.index ?? 0];
      if (!el) throw new Error(`nothing to click: ${a.selector} ${a.text ?? a.index ?? ''}`);
      el.click();
    } else if (a.kind === 'input') {
      const el = document.querySelector(`input[aria-label="${a.label}"]`) as HTMLInputElement;
      el.value = a.value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    } else w.__fakeBridge.emit(a.event, w.__bench[a.slot]);
    // One task later every microtask of the update (the interface's own flush) has run.
    await new Promise<void>((ok) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => ok();
      ch.port2.postMessage(0);
    });
    const script = performance.now() - t0;
    void document.body.offsetHeight;
    const cost = performance.now() - t0;
    await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
    return { cost, script, frame: performance.now() - t0 };
  }, act);
}

async function stage(page: Page, slot: string, value: unknown): Promise<void> {
  await page.evaluate(
    ([s, v]) => {
      const w = window as unknown as { __bench?: Record<string, unknown> };
      (w.__bench ??= {})[s as string] = v;
    },
    [slot, value] as [string, unknown],
  );
}

type Timing = { cost: number; script: number; frame: number };
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ts: Timing[]) => {
  const c = ts.map((t) => t.cost);
  const s = ts.map((t) => t.script);
  const f = ts.map((t) => t.frame);
  return (
    `cost median ${median(c).toFixed(1)} ms (script ${median(s).toFixed(1)}, style and layout ${median(c.map((x, i) => x - s[i])).toFixed(1)}), ` +
    `max ${Math.max(...c).toFixed(1)} ms; next frame median ${median(f).toFixed(1)} ms (${ts.length} runs)`
  );
};

const nav = (label: string): Act => ({ kind: 'click', selector: 'nav button', text: label });
const PEER_FILTER = 'Filter peers — address, role, or path';

async function heap(app: AppSession): Promise<{ jsMb: number; nodes: number; rssMb: number }> {
  const cdp = await app.context.newCDPSession(app.page);
  await cdp.send('Performance.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] };
  const m = (n: string) => metrics.find((x) => x.name === n)?.value ?? 0;
  await cdp.detach();
  return { jsMb: m('JSHeapUsedSize') / 2 ** 20, nodes: m('Nodes'), rssMb: rendererRssMb(sessionPids(app.profile)) };
}

function snap(peers: Peer[], networks: Network[]): UiSnapshot {
  return { status: nodeStatus(), networks, peers, conn: { kind: 'ok' }, lastOkMs: Date.now() };
}

async function session(peers: Peer[], networks: Network[]): Promise<AppSession> {
  const app = await openApp({
    bridge: { replies: { set_poll_intervals: null, get_snapshot: snap(peers, networks), list_moons: [] } },
    viewport: { width: 1040, height: 820 },
  });
  await app.page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  return app;
}

/** Next-frame medians (ms) of the Peers view cases at 1,000 peers, for the table beside WebKitGTK. */
const chromium: Record<string, number> = {};
const note = (nPeers: number, name: string, ts: Timing[]) => {
  if (nPeers === 1000) chromium[name] = median(ts.map((t) => t.frame));
};

async function peersFigures(nPeers: number, nNets: number, out: string[]): Promise<void> {
  const app = await session(manyPeers(nPeers), manyNetworks(nNets));
  const { page } = app;
  try {
    out.push(`== ${nPeers} peers, ${nNets} networks`);
    const opens: Timing[] = [];
    for (let i = 0; i < 5; i++) {
      await timed(page, nav('Dashboard'));
      opens.push(await timed(page, nav('Peers')));
    }
    out.push(`Peers view open:            ${fmt(opens)}`);
    note(nPeers, 'open', opens);
    out.push(`  rows drawn of ${await page.locator('.rows').getAttribute('data-count')}: ${await page.locator('.rows > .peer').count()}`);

    const keys: Timing[] = [];
    for (const v of ['1', '18', '18.', '18.1', '18.1 di', '18.1', '1', '']) keys.push(await timed(page, { kind: 'input', label: PEER_FILTER, value: v }));
    out.push(`filter keystroke:           ${fmt(keys)}`);
    note(nPeers, 'filter key', keys);
    const clears: Timing[] = [];
    for (let i = 0; i < 5; i++) {
      await timed(page, { kind: 'input', label: PEER_FILTER, value: `${i}e` });
      clears.push(await timed(page, { kind: 'input', label: PEER_FILTER, value: '' }));
    }
    out.push(`clear filter:               ${fmt(clears)}`);
    note(nPeers, 'clear filter', clears);
    const sorts: Timing[] = [];
    for (let i = 0; i < 8; i++) sorts.push(await timed(page, { kind: 'click', selector: '.cols button', index: i % 4 }));
    out.push(`sort click:                 ${fmt(sorts)}`);
    note(nPeers, 'sort', sorts);
    const rowOpen: Timing[] = [];
    for (let i = 0; i < 6; i++) rowOpen.push(await timed(page, { kind: 'click', selector: '.rows > .peer .head', index: i % 3 }));
    out.push(`row open/close:             ${fmt(rowOpen)}`);
    note(nPeers, 'row open', rowOpen);

    // A poll that changes every peer (new latencies, a path expiring), with one row open.
    await timed(page, { kind: 'click', selector: '.rows > .peer .head', index: 1 });
    const polls: Timing[] = [];
    for (let k = 1; k <= 8; k++) {
      await stage(page, 'poll', manyPeers(nPeers, k));
      polls.push(await timed(page, { kind: 'emit', event: 'peers-changed', slot: 'poll' }));
    }
    out.push(`poll changing every peer:   ${fmt(polls)}`);

    // Scrolling: 30 wheel clicks in a row; every frame meanwhile checks that the middle of the
    // main area shows a card rather than empty padding.
    await timed(page, nav('Dashboard'));
    await timed(page, nav('Peers'));
    await page.evaluate(() => {
      const w = window as unknown as { __scroll: { frames: number; blank: number; gap: number; stop: boolean } };
      const s = (w.__scroll = { frames: 0, blank: 0, gap: 0, stop: false });
      const main = document.querySelector('main')!.getBoundingClientRect();
      let last = performance.now();
      const loop = (t: number) => {
        s.frames++;
        s.gap = Math.max(s.gap, t - last);
        last = t;
        // Blank: the drawn cards do not reach across the visible part of the list.
        const cards = document.querySelectorAll('.rows > .peer');
        const list = document.querySelector('.rows')!.getBoundingClientRect();
        const lo = Math.max(main.top, list.top);
        const hi = Math.min(main.bottom, list.bottom);
        const top = cards[0]?.getBoundingClientRect();
        const bottom = cards[cards.length - 1]?.getBoundingClientRect();
        if (hi > lo && (!top || top.top > lo + 1 || bottom.bottom < hi - 1)) s.blank++;
        if (!s.stop) requestAnimationFrame(loop);
      };
      requestAnimationFrame(loop);
    });
    const box = (await page.locator('main').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const t0 = Date.now();
    for (let i = 0; i < 30; i++) await page.mouse.wheel(0, 120);
    await page.waitForTimeout(300);
    const sc = await page.evaluate(() => {
      const w = window as unknown as { __scroll: { frames: number; blank: number; gap: number; stop: boolean } };
      w.__scroll.stop = true;
      return { ...w.__scroll, top: document.querySelector('main')!.scrollTop };
    });
    out.push(
      `scroll, 30 wheel clicks:    ${sc.frames} frames in ${Date.now() - t0} ms, longest gap ${sc.gap.toFixed(0)} ms, ` +
        `${sc.blank} frames with part of the list undrawn, scrolled to ${sc.top.toFixed(0)} px`,
    );

    const net: Timing[] = [];
    const glass: Timing[] = [];
    for (let i = 0; i < 3; i++) {
      net.push(await timed(page, nav('Networks')));
      glass.push(await timed(page, nav('Looking Glass')));
    }
    out.push(`Networks view open:         ${fmt(net)}`);
    out.push(`Looking Glass view open:    ${fmt(glass)}`);
    await timed(page, nav('Peers'));
    const h = await heap(app);
    out.push(`memory on Peers:            JS heap ${h.jsMb.toFixed(1)} MB, ${h.nodes} DOM nodes, renderer RSS ${h.rssMb.toFixed(0)} MB`);
  } finally {
    await app.close();
  }
}

it('figures', async () => {
  const out: string[] = [];

  // Baseline for memory: the same walk with 5 peers.
  const small = await session(manyPeers(5), manyNetworks(1));
  await timed(small.page, nav('Peers'));
  const h5 = await heap(small);
  await small.close();
  out.push(`== 5 peers: JS heap ${h5.jsMb.toFixed(1)} MB, ${h5.nodes} DOM nodes, renderer RSS ${h5.rssMb.toFixed(0)} MB`);

  const sizes = (process.env.QM_BENCH_SIZES ?? '1000:100,10000:1000').split(',').filter(Boolean).map((x) => x.split(':').map(Number));
  for (const [p, n] of sizes) await peersFigures(p, n, out);

  // On the dashboard with the node online, so the beacons breathe: CPU of all the browser's
  // processes while the beats run (just after input in the window), at rest (no input for a
  // while), and under reduced motion, where nothing moves at all.
  const idleS = Number(process.env.QM_BENCH_IDLE_S ?? 20);
  const idle = await session(manyPeers(5), manyNetworks(1));
  try {
    const pids = sessionPids(idle.profile);
    const cpu = async (seconds: number) => {
      const a = ticks(pids);
      await idle.page.waitForTimeout(seconds * 1000);
      return ((ticks(pids) - a) / (seconds * 100)) * 100;
    };
    await idle.page.mouse.move(500, 400);
    const beating = await cpu(8);
    await idle.page.waitForTimeout(5000);
    const rest = await cpu(idleS);
    await idle.page.emulateMedia({ reducedMotion: 'reduce' });
    const still = await cpu(idleS);
    out.push(
      `== dashboard, node online: ${beating.toFixed(2)} % of a core while beating (8 s after input), ` +
        `${rest.toFixed(2)} % at rest (${idleS} s), ${still.toFixed(2)} % under reduced motion (${idleS} s)`,
    );
  } finally {
    await idle.close();
  }

  out.push(...webkitBeside());
  console.log(`\n${out.join('\n')}\n`);
});

/**
 * The WebKitGTK bench of the Peers view against the build's test program, with its own lines and a
 * table of both engines' medians; a note instead when there is no such build.
 */
function webkitBeside(): string[] {
  if (process.env.QM_BENCH_WEBKIT === '0') return [];
  const build = resolve(process.env.QM_BUILD_DIR ?? '../build');
  const script = resolve('../bench/peers_view/peers_view_bench.py');
  if (!existsSync(join(build, 'bin', 'quellmar-e2e'))) {
    return [`== WebKitGTK: no test program in ${build} (bash scripts/build.sh, or QM_BUILD_DIR); Chromium only`];
  }
  const dir = mkdtempSync(join(tmpdir(), 'qm-bench-webkit-'));
  try {
    const json = join(dir, 'peers.json');
    const printed = execFileSync(script, ['--build', build, '--peers', '1000', '--json', json], {
      encoding: 'utf8',
      timeout: 900_000,
    });
    const webkit = JSON.parse(readFileSync(json, 'utf8')) as Record<string, Record<string, number>>;
    const cell = (x: number | undefined) => (x === undefined || Number.isNaN(x) ? '-' : x.toFixed(1)).padStart(8);
    const rows = ['open', 'sort', 'filter key', 'clear filter', 'row open'].map(
      (k) =>
        `${k.padEnd(14)}${cell(chromium[k])}${cell(webkit[k]?.frame)}${cell(webkit[k]?.painted)}` +
        (chromium[k] && webkit[k]?.frame ? `${(webkit[k].frame / chromium[k]).toFixed(1).padStart(8)}×` : ''),
    );
    return [
      printed.trimEnd(),
      '== Peers view, 1,000 peers, medians (ms): Chromium next frame | WebKitGTK next frame in the page | WebKitGTK painted on X | ratio',
      `${'case'.padEnd(14)}${'chromium'.padStart(8)}${'webkit'.padStart(8)}${'painted'.padStart(8)}${'ratio'.padStart(9)}`,
      ...rows,
    ];
  } catch (e) {
    return [`== WebKitGTK bench failed: ${(e as Error).message.split('\n')[0]}`];
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
