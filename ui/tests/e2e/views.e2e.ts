// Page flows through every view with data captured from a real service, keyboard-only use of the
// peers table and the switches, screenshots of each view in both themes, and a timing of the two
// large lists (written as an artifact, not judged).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { Network, Peer } from '../../src/core/types';
import data from './fixtures/views-data.json';
import { artifactsDir, openApp, replies, snap, type AppSession } from './harness';

let app: AppSession | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const RAIL: [string, string, string][] = [
  ['Networks', 'Networks', 'quellmar-lab-2'],
  ['Peers', 'Peers', '2 reachable · 4 relayed'],
  ['Looking Glass', 'Looking Glass', '4 routes over ZeroTier'],
  ['Moons', 'Moons', '1 orbited'],
  ['Advanced', 'Advanced', 'Tertiary port (auto)'],
  ['Settings', 'Settings', 'Refresh while open'],
  ['Help', 'Help', 'A note on encryption'],
  ['About', 'About', 'Version 1.0.0'],
  ['Dashboard', 'Dashboard', '84256690a5'],
];

async function walk(a: AppSession, theme: string): Promise<void> {
  const { page } = a;
  for (const [item, title, text] of RAIL) {
    await page.locator('nav').getByRole('button', { name: item, exact: true }).click();
    await page.getByRole('heading', { name: title, exact: true }).waitFor();
    await page.locator('main').getByText(text, { exact: false }).first().waitFor();
    await a.shot(`view-${item.toLowerCase().replace(/ /g, '-')}-${theme}`);
  }
}

describe('views with captured data', () => {
  it('every rail item shows its view, in both themes', async () => {
    app = await openApp({ bridge: { replies }, colorScheme: 'dark' });
    const { page, fake } = app;
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await walk(app, 'dark');

    // Details the captures exercise: the moon peer, a network still requesting, routes with gateways.
    await page.locator('nav').getByRole('button', { name: 'Networks', exact: true }).click();
    expect(await page.getByText('Requesting').count()).toBe(1);
    expect(await page.getByText('Made fast').count()).toBe(2);
    await page.getByText('quellmar-lab-2').click();
    const detail = page.locator('.kelm.open .detail');
    expect(await detail.innerText()).toContain('10.200.0.0/16\u00a0via 10.147.20.1');
    expect(await detail.innerText()).toContain('lab.quell.test: 10.147.20.1, fd5d:2c3b:77e1::1');
    await app.shot('view-networks-open-dark');

    await page.locator('nav').getByRole('button', { name: 'Looking Glass', exact: true }).click();
    await page.getByRole('textbox', { name: 'Filter routes…' }).fill('via');
    expect(await page.locator('main').innerText()).toContain('No routes match your filter.');
    await page.getByRole('textbox', { name: 'Filter routes…' }).fill('fd');
    expect(await page.getByText('2 of 4 routes').count()).toBe(1);
    expect(await page.getByRole('heading', { name: /^IPv4/ }).count()).toBe(0);

    await page.locator('nav').getByRole('button', { name: 'Moons', exact: true }).click();
    await page.getByText('0000005075241280').first().waitFor();
    await page.locator('.kelm .head').first().click();
    expect(await page.locator('.kelm.open .detail').innerText()).toContain('fd99::1/9993');
    await app.shot('view-moons-open-dark');

    await page.getByRole('button', { name: 'Toggle light and dark theme' }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('light');
    await walk(app, 'light');

    // Each opening of Moons and Advanced loads afresh.
    expect((await fake.calls('list_moons')).length).toBe(3);
    expect((await fake.calls('get_node_settings')).length).toBe(2);
    expect(app.violations).toEqual([]);
    expect(app.consoleErrors).toEqual([]);
  });
});

describe('keyboard only', () => {
  it('the peers table: sort buttons, opening and closing rows', async () => {
    app = await openApp({ bridge: { replies } });
    const { page } = app;
    await page.locator('nav').getByRole('button', { name: 'Peers', exact: true }).click();
    const filter = page.getByRole('textbox', { name: 'Filter peers — address, role, or path' });
    await filter.focus();
    const addresses = () => page.locator('.peer .addr').allInnerTexts();
    // Known latencies first (47 ms moon, 1 ms leaf … sorted by bucket), unknown ones after.
    expect(await addresses()).toEqual(['84256690a5', '5075241280', '62f865ae71', '778cde7190', 'cafe04eba9', 'cafe9efeb9']);

    await page.keyboard.press('Tab'); // Node
    await page.keyboard.press('Tab'); // Role
    await page.keyboard.press('Tab'); // Latency
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(
      'Sort by Latency, descending',
    );
    await page.keyboard.press('Enter');
    expect(await addresses()).toEqual(['5075241280', '84256690a5', '62f865ae71', '778cde7190', 'cafe04eba9', 'cafe9efeb9']);
    await page.keyboard.press('Tab'); // Best path
    await page.keyboard.press('Tab'); // first row head
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-expanded'))).toBe('false');
    await page.keyboard.press('Enter');
    await page.getByText('Moon — your federated root').waitFor();
    expect(await page.locator('.kelm.open .detail').innerText()).toContain('10.99.0.1/9993 · preferred');
    await app.shot('peers-keyboard-open');
    await page.keyboard.press(' ');
    expect(await page.getByText('Moon — your federated root').count()).toBe(0);
    // Space did not scroll or type anything: the row head kept the focus.
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('button');

    // Typing a filter piece leaves the order alone.
    await filter.focus();
    await page.keyboard.type('relayed');
    expect(await addresses()).toEqual(['62f865ae71', '778cde7190', 'cafe04eba9', 'cafe9efeb9']);
  });

  it('network switches and settings switches by Space and Enter', async () => {
    app = await openApp({ bridge: { replies } });
    const { page, fake } = app;
    await page.locator('nav').getByRole('button', { name: 'Networks', exact: true }).click();
    const head = page.locator('.kelm .head').first();
    await head.focus();
    await page.keyboard.press('Enter');
    const dns = page.getByRole('switch', { name: 'DNS' });
    await dns.waitFor();
    await fake.hold('set_network_setting');
    // From the head, Tab reaches the copy button, then the four switches.
    for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('DNS');
    await page.keyboard.press(' ');
    const args = await fake.waitForCall('set_network_setting');
    expect(args).toEqual({ nwid: '50752412800f9919', setting: 'allowDNS', value: true });
    expect(await dns.getAttribute('aria-checked')).toBe('false');
    expect(await dns.getAttribute('tabindex')).toBe('-1');
    const updated = { ...(data.networks[0] as Network), allowDNS: true };
    await fake.resolveNext('set_network_setting', updated);
    await expect.poll(() => dns.getAttribute('aria-checked')).toBe('true');

    await page.locator('nav').getByRole('button', { name: 'Settings', exact: true }).click();
    const hidden = page.getByRole('switch', { name: 'Start hidden' });
    await hidden.waitFor();
    await fake.respond('set_lifecycle_settings', { startOnLogin: true, startHidden: true, showTray: true });
    await page.getByRole('switch', { name: 'Start on login' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => hidden.getAttribute('aria-checked')).toBe('true');
    expect((await fake.calls('set_lifecycle_settings'))[0].args).toEqual({
      settings: { startOnLogin: true, startHidden: false, showTray: true },
    });
    await fake.respond('set_lifecycle_settings', { startOnLogin: true, startHidden: false, showTray: false });
    await page.keyboard.press('Tab'); // Start hidden
    await page.keyboard.press('Tab'); // Show tray icon
    await page.keyboard.press(' ');
    // The switch is disabled as soon as the tray is switched off; its value follows the stored reply.
    await expect.poll(() => hidden.getAttribute('aria-disabled')).toBe('true');
    await expect.poll(() => hidden.getAttribute('aria-checked')).toBe('false');
    expect(app.consoleErrors).toEqual([]);
  });
});

describe('large lists', () => {
  function manyPeers(n: number): Peer[] {
    return Array.from({ length: n }, (_, i) => ({
      address: (0x1000000000 + i * 7919).toString(16).slice(-10),
      role: i % 50 === 0 ? 'planet' : i % 17 === 0 ? 'moon' : 'leaf',
      latency: i % 9 === 0 ? -1 : (i * 37) % 400,
      version: '1.14.1',
      paths: i % 5 === 0 ? [] : [{ address: `10.${i % 256}.0.${i % 200}/9993`, active: true, expired: false, preferred: true }],
    }));
  }
  function manyRoutes(nets: number, per: number): Network[] {
    return Array.from({ length: nets }, (_, n) => ({
      ...(data.networks[1] as Network),
      id: `5075241280${(0xa00000 + n).toString(16)}`,
      name: `lab-${n}`,
      routes: Array.from({ length: per }, (_, r) => ({
        target: r % 3 === 0 ? `fd${n}:${r}::/64` : `10.${n}.${r}.0/24`,
        via: r % 4 === 0 ? null : `10.${n}.0.1`,
        metric: 0,
      })),
    }));
  }

  it('1,000 peers and 1,000 routes: times of an update, a keystroke and a sort', async () => {
    app = await openApp({ bridge: { replies } });
    const { page } = app;
    const timings: Record<string, { script: number; frame: number }> = {};
    // Measured inside the page: "script" until the update has run, "frame" until the next frame
    // after it (style, layout and paint included); the transfer of the test data is not counted.
    type Act = { kind: 'emit'; event: string; payload: unknown } | { kind: 'input'; label: string; value: string } | { kind: 'click'; selector: string; index: number };
    const time = async (name: string, act: Act, expectRows: (n: number) => boolean, rowSelector: string) => {
      const r = await page.evaluate(
        async ([a, sel]) => {
          const w = window as unknown as { __fakeBridge: { emit(e: string, p: unknown): void } };
          const t0 = performance.now();
          if (a.kind === 'emit') w.__fakeBridge.emit(a.event, a.payload);
          else if (a.kind === 'input') {
            const el = document.querySelector(`input[aria-label="${a.label}"]`) as HTMLInputElement;
            el.value = a.value;
            el.dispatchEvent(new Event('input', { bubbles: true }));
          } else (document.querySelectorAll(a.selector)[a.index] as HTMLElement).click();
          await new Promise((ok) => setTimeout(ok, 0));
          const t1 = performance.now();
          await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
          // The peers list draws only the cards near the visible band; it reports its length.
          // So do the route tables, each body with its own count.
          const rows =
            sel === '.peer'
              ? Number(document.querySelector('.rows')?.getAttribute('data-count'))
              : [...document.querySelectorAll('tbody')].reduce((n, b) => n + Number(b.getAttribute('data-count')), 0);
          return { script: Math.round(t1 - t0), frame: Math.round(performance.now() - t0), rows };
        },
        [act, rowSelector] as [Act, string],
      );
      expect(expectRows(r.rows), `${name}: ${r.rows} rows`).toBe(true);
      timings[name] = { script: r.script, frame: r.frame };
    };

    await page.locator('nav').getByRole('button', { name: 'Peers', exact: true }).click();
    await page.getByRole('heading', { name: 'Peers' }).waitFor();
    const peerFilter = 'Filter peers — address, role, or path';
    await time('peers: peers-changed with 1,000 peers', { kind: 'emit', event: 'peers-changed', payload: manyPeers(1000) }, (n) => n === 1000, '.peer');
    await time('peers: second update, reversed', { kind: 'emit', event: 'peers-changed', payload: manyPeers(1000).reverse() }, (n) => n === 1000, '.peer');
    await time('peers: filter "relayed"', { kind: 'input', label: peerFilter, value: 'relayed' }, (n) => n > 0 && n < 1000, '.peer');
    await time('peers: clear filter', { kind: 'input', label: peerFilter, value: '' }, (n) => n === 1000, '.peer');
    await time('peers: sort by node', { kind: 'click', selector: '.cols button', index: 0 }, (n) => n === 1000, '.peer');
    await time('peers: sort by node, descending', { kind: 'click', selector: '.cols button', index: 0 }, (n) => n === 1000, '.peer');

    await page.locator('nav').getByRole('button', { name: 'Looking Glass', exact: true }).click();
    await page.getByRole('heading', { name: 'Looking Glass' }).waitFor();
    await time('looking glass: networks-changed with 1,000 routes', { kind: 'emit', event: 'networks-changed', payload: manyRoutes(20, 50) }, (n) => n === 1000, 'tbody tr');
    await time('looking glass: filter "lab-1 10."', { kind: 'input', label: 'Filter routes…', value: 'lab-1 10.' }, (n) => n > 0 && n < 1000, 'tbody tr');
    await time('looking glass: clear filter', { kind: 'input', label: 'Filter routes…', value: '' }, (n) => n === 1000, 'tbody tr');
    await time('looking glass: sort by network', { kind: 'click', selector: 'thead th button', index: 2 }, (n) => n === 1000, 'tbody tr');

    const file = join(artifactsDir(), 'views-timing.json');
    writeFileSync(file, JSON.stringify(timings, null, 2));
    console.log(`view timings (ms), also in ${file}:`, timings);
    expect(app.consoleErrors).toEqual([]);
  });

  it('10,000 peers: a window of cards is drawn, and scrolling reaches the last peer with its detail', async () => {
    app = await openApp({ bridge: { replies: { ...replies, get_snapshot: { ...snap, peers: manyPeers(10_000) } } } });
    const { page } = app;
    await page.locator('nav').getByRole('button', { name: 'Peers', exact: true }).click();
    await page.locator('.peer').first().waitFor();
    expect(await page.locator('.rows').getAttribute('data-count')).toBe('10000');
    expect(await page.locator('.peer').count()).toBeLessThan(100);
    // Sorted by node, the last card is the highest address.
    await page.getByRole('button', { name: 'Sort by Node, ascending' }).click();
    const last = manyPeers(10_000).map((p) => p.address).sort(new Intl.Collator('en-GB', { numeric: true }).compare).at(-1)!;
    await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight));
    const card = page.locator('.peer', { hasText: last });
    await card.waitFor();
    await card.locator('.head').click();
    await expect.poll(() => card.locator('.detail').isVisible()).toBe(true);
    // The opened card at the end grows the list; it is still reachable at the bottom.
    await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight));
    await expect.poll(() => card.locator('.detail').isVisible()).toBe(true);
    expect(app.consoleErrors).toEqual([]);
  });

  it('a poll that moves the peers keeps the focus and the open detail on the same peer', async () => {
    const peers = manyPeers(300);
    app = await openApp({ bridge: { replies: { ...replies, get_snapshot: { ...snap, peers } } } });
    const { page } = app;
    await page.locator('nav').getByRole('button', { name: 'Peers', exact: true }).click();
    await page.getByRole('button', { name: 'Sort by Node, ascending' }).click();
    const head = page.locator('.peer .head').nth(2);
    const address = await head.locator('.addr').textContent();
    await head.focus();
    await page.keyboard.press('Enter');
    // A new peer sorts first, so every other peer moves one place down.
    await app.fake.emit('peers-changed', [{ ...peers[1], address: '0000000001' }, ...peers]);
    await expect.poll(() => page.locator('.peer .addr').first().textContent()).toBe('0000000001');
    const now = await page.evaluate(() => ({
      focused: document.activeElement?.closest('.peer')?.querySelector('.addr')?.textContent,
      open: [...document.querySelectorAll('.peer.open .addr')].map((e) => e.textContent),
    }));
    expect(now).toEqual({ focused: address, open: [address] });
    // Enter still acts on that peer: it closes its card.
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.peer.open').count()).toBe(0);
    expect(app.consoleErrors).toEqual([]);
  });

  it('Tab walks the row heads past the drawn window, each one scrolled into view', async () => {
    app = await openApp({ bridge: { replies: { ...replies, get_snapshot: { ...snap, peers: manyPeers(300) } } }, viewport: { width: 900, height: 640 } });
    const { page } = app;
    await page.locator('nav').getByRole('button', { name: 'Peers', exact: true }).click();
    await page.getByRole('button', { name: 'Sort by Node, ascending' }).click();
    const order = manyPeers(300).map((p) => p.address).sort(new Intl.Collator('en-GB', { numeric: true }).compare);
    await page.locator('.peer .head').first().focus();
    const drawnAtStart = await page.locator('.peer').count();
    for (let i = 0; i < drawnAtStart + 10; i++) await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const el = document.activeElement!;
      const r = el.getBoundingClientRect();
      const m = document.querySelector('main')!.getBoundingClientRect();
      return { address: el.querySelector('.addr')?.textContent, inView: r.top >= m.top && r.bottom <= m.bottom };
    });
    expect(focused).toEqual({ address: order[drawnAtStart + 10], inView: true });
    // Enter opens that row, and Shift+Tab goes back to the row before it.
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.peer.open .addr').first().textContent()).toBe(order[drawnAtStart + 10]);
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.activeElement?.querySelector('.addr')?.textContent)).toBe(order[drawnAtStart + 9]);
  });
});
