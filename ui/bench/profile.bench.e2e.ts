import { it } from 'vitest';
import { openApp } from '../tests/e2e/harness';
import { network, nodeStatus } from '../tests/fixtures';
import { writeFileSync } from 'node:fs';
function manyPeers(n: number, poll = 0) {
  return Array.from({ length: n }, (_, i) => ({
    address: (0x1000000000 + i * 7919).toString(16).slice(-10),
    role: i % 50 === 0 ? 'planet' : i % 17 === 0 ? 'moon' : 'leaf',
    latency: i % 9 === 0 ? -1 : ((i * 37 + poll * 13) % 400) + 1,
    version: '1.14.2',
    paths: i % 5 === 0 ? [] : [{ address: `18.${i % 256}.0.${i % 200}/21000`, active: true, expired: false, preferred: true }],
  }));
}
it('profile', async () => {
  const app = await openApp({ bridge: { replies: { set_poll_intervals: null, list_moons: [], get_snapshot: { status: nodeStatus(), networks: [network()], peers: manyPeers(1000), conn: { kind: 'ok' }, lastOkMs: 1 } } } });
  const { page } = app;
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  const cdp = await app.context.newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await page.evaluate((p) => ((window as any).__p = p), [manyPeers(1000, 1), manyPeers(1000, 2), manyPeers(1000, 3)]);
  await page.locator('nav button', { hasText: 'Peers' }).click();
  await page.waitForTimeout(500);
  await cdp.send('Profiler.start');
  const r = await page.evaluate(async () => {
    const out: number[] = [];
    for (const mode of [0, 1, 2, 0, 1, 2]) {
      const t0 = performance.now();
      (window as any).__fakeBridge.emit('peers-changed', (window as any).__p[mode]);
      await new Promise((ok) => setTimeout(ok, 0));
      const t1 = performance.now();
      await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
      out.push(Math.round(t1 - t0), Math.round(performance.now() - t0));
    }
    const f: number[] = [];
    for (let i = 0; i < 5; i++) { const t0 = performance.now(); await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0))); f.push(Math.round(performance.now() - t0)); }
    return { out, f };
  });
  const { profile } = await cdp.send('Profiler.stop') as any;
  const self = new Map<string, number>();
  const dt = profile.timeDeltas as number[];
  const byId = new Map(profile.nodes.map((n: any) => [n.id, n]));
  profile.samples.forEach((id: number, i: number) => { const n: any = byId.get(id); const k = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`; self.set(k, (self.get(k) ?? 0) + (dt[i] ?? 0) / 1000); });
  console.log(JSON.stringify(r), [...self].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${v.toFixed(1)} ${k}`).join('\n'));
  await app.close();
});
