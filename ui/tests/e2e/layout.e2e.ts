// Layout at the smallest window the shell allows (900 x 640) and at the default size: nothing
// overlaps, text that does not fit ends in an ellipsis with the full text in a tooltip, and each
// view opens at its top. With large text (the page at 200 % is half as wide) the rail keeps its
// icons and no view scrolls sideways.
import { afterEach, describe, expect, it } from 'vitest';
import type { Network, Peer } from '../../src/core/types';
import data from './fixtures/views-data.json';
import { openApp, type AppSession } from './harness';

const longName = 'quellmar-lab-network-with-a-long-name';
const networks: Network[] = [
  ...(data.networks as Network[]),
  {
    ...(data.networks[1] as Network),
    id: '5075241280b00001',
    name: longName,
    assignedAddresses: ['10.147.20.188/24', 'fd50:7524:1280:b000:199:93d0:4f2a:11e8/88', 'fc12:3456:78ab:cdef:0123::1/40'],
  },
];
const peers: Peer[] = [
  ...(data.peers as Peer[]),
  // The widest IPv4 best path with a port that a real service reports.
  {
    address: '18aa05be31',
    role: 'moon',
    latency: 113,
    version: '1.14.2',
    paths: [{ address: '18.185.152.50/21000', active: true, expired: false, preferred: true }],
  },
];
const replies = {
  set_poll_intervals: null,
  get_snapshot: { status: data.status, networks, peers, conn: { kind: 'ok' }, lastOkMs: 1_765_868_852_000 },
  list_moons: data.moons,
};

let app: AppSession | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

interface Finding {
  kind: 'overlap' | 'cut without tooltip' | 'page scrolls sideways';
  where: string;
}

/**
 * Checks, in the page, the rows of the given kinds: within each row, the drawn boxes of its cells
 * (text as laid out, clipped by any clipping ancestor, and the boxes of graphics and badges) must
 * not meet; any element whose text is cut must carry the full text in its own or an ancestor's
 * title. The main area must not scroll sideways.
 */
function findLayoutFaults(rowSelector: string): Promise<Finding[]> {
  return app!.page.evaluate((sel: string) => {
    type R = { l: number; t: number; r: number; b: number };
    const out: { kind: string; where: string }[] = [];
    const clip = (rect: R, el: Element, stop: Element): R | null => {
      let c: R = { ...rect };
      for (let a: Element | null = el; a && a !== stop.parentElement; a = a.parentElement) {
        const cs = getComputedStyle(a);
        if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
          const b = a.getBoundingClientRect();
          c = { l: Math.max(c.l, b.left), t: Math.max(c.t, b.top), r: Math.min(c.r, b.right), b: Math.min(c.b, b.bottom) };
        }
      }
      return c.r - c.l > 0.5 && c.b - c.t > 0.5 ? c : null;
    };
    const drawn = (cell: Element): R[] => {
      const boxes: R[] = [];
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.textContent?.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) {
          const c = clip({ l: r.left, t: r.top, r: r.right, b: r.bottom }, n.parentElement!, cell);
          if (c) boxes.push(c);
        }
      }
      for (const g of cell.querySelectorAll('svg, .beacon, .badge, .bar, .pill')) {
        const r = g.getBoundingClientRect();
        const c = clip({ l: r.left, t: r.top, r: r.right, b: r.bottom }, g, cell);
        if (c) boxes.push(c);
      }
      return boxes;
    };
    const meet = (a: R, b: R) => Math.min(a.r, b.r) - Math.max(a.l, b.l) > 0.5 && Math.min(a.b, b.b) - Math.max(a.t, b.t) > 0.5;
    const name = (el: Element) => `${el.className || el.tagName} "${(el.textContent ?? '').trim().slice(0, 40)}"`;

    for (const row of document.querySelectorAll(sel)) {
      const cells = [...row.children].map((c) => ({ c, boxes: drawn(c) }));
      for (let i = 0; i < cells.length; i++)
        for (let j = i + 1; j < cells.length; j++)
          if (cells[i].boxes.some((a) => cells[j].boxes.some((b) => meet(a, b))))
            out.push({ kind: 'overlap', where: `${name(cells[i].c)} meets ${name(cells[j].c)}` });
      // Lines of different elements inside one cell (an address and the line under it).
      for (const { c } of cells) {
        const parts = [...c.querySelectorAll('*')].filter((e) => e.children.length === 0 && e.textContent?.trim());
        for (let i = 0; i < parts.length; i++)
          for (let j = i + 1; j < parts.length; j++)
            if (drawn(parts[i]).some((a) => drawn(parts[j]).some((b) => meet(a, b))))
              out.push({ kind: 'overlap', where: `${name(parts[i])} meets ${name(parts[j])}` });
      }
      for (const e of row.querySelectorAll('*')) {
        const h = e as HTMLElement;
        if (h.scrollWidth > h.clientWidth + 1 && getComputedStyle(h).overflowX === 'hidden') {
          const full = (h.textContent ?? '').trim();
          if (!h.closest(`[title]`) || !h.closest('[title]')!.getAttribute('title')!.includes(full))
            out.push({ kind: 'cut without tooltip', where: name(h) });
        }
      }
    }
    const main = document.querySelector('main')!;
    if (main.scrollWidth > main.clientWidth + 1) out.push({ kind: 'page scrolls sideways', where: `${main.scrollWidth} > ${main.clientWidth}` });
    return out as never;
  }, rowSelector);
}

async function show(view: string): Promise<void> {
  await app!.page.locator('nav').getByRole('button', { name: view, exact: true }).click();
  await app!.page.getByRole('heading', { name: view, exact: true }).waitFor();
}

describe('layout', () => {
  it('at 900 x 640 nothing overlaps in Peers, Networks and Looking Glass, and cut text has a tooltip', async () => {
    app = await openApp({ bridge: { replies }, viewport: { width: 900, height: 640 } });
    await app.page.getByRole('heading', { name: 'Dashboard' }).waitFor();

    await show('Peers');
    await app.page.locator('.peer').first().waitFor();
    expect(await findLayoutFaults('.peer .head, .cols')).toEqual([]);
    // Opened rows lay out their detail without overlap too.
    await app.page.locator('.peer .head').first().click();
    expect(await findLayoutFaults('.peer .detail .grid')).toEqual([]);
    await app.shot('layout-900-peers');

    await show('Networks');
    await app.page.getByText(longName).waitFor();
    expect(await findLayoutFaults('.kelm .head')).toEqual([]);
    // The long name still shows more than a stub next to its addresses.
    const nameWidth = await app.page.locator('.kelm .head .name', { hasText: longName }).evaluate((e) => e.getBoundingClientRect().width);
    expect(nameWidth).toBeGreaterThan(150);
    await app.shot('layout-900-networks');

    await show('Looking Glass');
    await app.page.locator('tbody tr').first().waitFor();
    expect(await findLayoutFaults('tbody tr, thead tr')).toEqual([]);
    await app.shot('layout-900-looking-glass');
    expect(app.consoleErrors).toEqual([]);
  });

  it('at the default size a Best path with an IPv4 address and port is shown whole', async () => {
    app = await openApp({ bridge: { replies } });
    await app.page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await show('Peers');
    const path = app.page.locator('.peer .path', { hasText: '18.185.152.50/21000' });
    await path.waitFor();
    expect(await path.evaluate((e) => [e.scrollWidth <= e.clientWidth, e.textContent!.trim()])).toEqual([
      true,
      'Direct · 18.185.152.50/21000',
    ]);
  });

  it('each view opens at its top, whatever the previous one was scrolled to', async () => {
    // Both lists are longer than the window, so a kept scroll position would show.
    const many = Array.from({ length: 300 }, (_, i) => ({ ...(data.peers[5] as Peer), address: (0x3000000000 + i).toString(16) }));
    const nets = Array.from({ length: 40 }, (_, i) => ({ ...networks[3], id: `5075241280c${i.toString(16).padStart(5, '0')}`, name: `lab-${i}` }));
    app = await openApp({
      bridge: { replies: { ...replies, get_snapshot: { ...replies.get_snapshot, peers: many, networks: nets } } },
      viewport: { width: 900, height: 640 },
    });
    const { page } = app;
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await show('Peers');
    await page.locator('.peer').first().waitFor();
    await page.locator('main').evaluate((m) => m.scrollTo(0, 4000));
    await expect.poll(() => page.locator('main').evaluate((m) => m.scrollTop)).toBeGreaterThan(3000);
    await show('Networks');
    await page.getByText('lab-0', { exact: true }).waitFor();
    expect(await page.locator('main').evaluate((m) => m.scrollTop)).toBe(0);
    // Back the other way, from a scrolled Networks view.
    await page.locator('main').evaluate((m) => m.scrollTo(0, 1500));
    await expect.poll(() => page.locator('main').evaluate((m) => m.scrollTop)).toBeGreaterThan(1000);
    await show('Peers');
    expect(await page.locator('main').evaluate((m) => m.scrollTop)).toBe(0);
    expect(await page.locator('.peer').first().isVisible()).toBe(true);
  });
});

/** The rail's width, and each item's drawn label width and tooltip. */
function rail(): Promise<{ width: number; items: { name: string; label: number; title: string | null }[] }> {
  return app!.page.evaluate(() => ({
    width: document.querySelector('.rail')!.getBoundingClientRect().width,
    items: [...document.querySelectorAll('nav button')].map((b) => ({
      name: (b.textContent ?? '').trim(),
      label: b.querySelector('.label')!.getBoundingClientRect().width,
      title: b.getAttribute('title'),
    })),
  }));
}

const VIEWS = ['Dashboard', 'Networks', 'Peers', 'Looking Glass', 'Moons', 'Advanced', 'Settings', 'Help', 'About'];

describe('large text', () => {
  for (const viewport of [
    { width: 1040, height: 820 },
    { width: 900, height: 640 },
  ]) {
    it(`at ${viewport.width} x ${viewport.height} (normal text) the rail keeps its width and names, without tooltips`, async () => {
      app = await openApp({ bridge: { replies }, viewport });
      await app.page.getByRole('heading', { name: 'Dashboard' }).waitFor();
      const r = await rail();
      expect(r.width).toBe(232);
      expect(r.items.every((i) => i.label > 20 && i.title === null)).toBe(true);
    });
  }

  // 200 % of the default window and of the smallest one, with long names, 16-digit ids and long lists.
  const name60 = 'a-kelm-whose-name-runs-to-sixty-characters-to-test-the-cut.x';
  const many = Array.from({ length: 100 }, (_, i) => ({
    ...(data.networks[1] as Network),
    id: `5075241280${(0xd00000 + i).toString(16)}`,
    name: i === 0 ? name60 : `lab-${i}`,
  }));
  const thousand = Array.from({ length: 1000 }, (_, i) => ({ ...(data.peers[i % data.peers.length] as Peer), address: (0x4000000000 + i).toString(16) }));
  for (const viewport of [
    { width: 520, height: 410 },
    { width: 450, height: 320 },
  ]) {
    it(`at ${viewport.width} x ${viewport.height} the rail keeps its icons, names keep their width, nothing overlaps and no view scrolls sideways`, async () => {
      app = await openApp({
        bridge: { replies: { ...replies, get_snapshot: { ...replies.get_snapshot, networks: many, peers: thousand } } },
        viewport,
      });
      const { page } = app;
      await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
      // The rail keeps its icons; each name stays the button's name and becomes its tooltip.
      const r = await rail();
      expect(r.width).toBeLessThan(70);
      expect(r.items.map((i) => [i.name, i.title, i.label <= 1])).toEqual(VIEWS.map((v) => [v, v, true]));
      await page.locator('nav').getByRole('button', { name: 'Help', exact: true }).waitFor();
      // The address keeps its width and the state moves aside instead of being drawn over.
      expect(await findLayoutFaults('.node-row')).toEqual([]);
      expect(await page.locator('.node-row .addr').evaluate((e) => e.getBoundingClientRect().width)).toBeGreaterThan(100);
      await app.shot(`layout-zoom-${viewport.width}-dashboard`);

      await show('Networks');
      await page.getByText(name60).waitFor();
      expect(await findLayoutFaults('.kelm .head')).toEqual([]);
      // Every drawn name keeps at least ten characters' width; the long one is cut with its tooltip.
      const widths = await page.locator('.kelm .head .name').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
      expect(Math.min(...widths)).toBeGreaterThan(60);
      const cut = page.locator('.kelm .head .name', { hasText: name60 });
      expect(await cut.evaluate((e) => e.scrollWidth > e.clientWidth)).toBe(true);
      expect(await cut.getAttribute('title')).toBe(name60);
      // The cards stay inside the main area's scrollable width.
      await app.shot(`layout-zoom-${viewport.width}-networks`);

      await show('Peers');
      await page.locator('.peer').first().waitFor();
      expect(await findLayoutFaults('.peer .head')).toEqual([]);

      await show('Moons');
      await page.locator('.kelm .head').first().waitFor();
      expect(await findLayoutFaults('.kelm .head')).toEqual([]);
      expect(await page.locator(".world").first().evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);

      await show('Settings');
      // Each row's control stays inside its card.
      const outside = await page.locator('.card').evaluateAll((cards) =>
        cards.flatMap((c) => {
          const b = c.getBoundingClientRect();
          return [...c.querySelectorAll('button, [role=switch]')]
            .map((e) => e.getBoundingClientRect())
            .filter((r) => r.left < b.left || r.right > b.right)
            .map((r) => `${r.left}-${r.right} outside ${b.left}-${b.right}`);
        }),
      );
      expect(outside).toEqual([]);
      await app.shot(`layout-zoom-${viewport.width}-settings`);

      // No view, and no opened card, needs sideways scrolling (a routes table scrolls inside its card).
      const sideways: string[] = [];
      for (const view of VIEWS) {
        await show(view);
        const open = page.locator('.kelm:not(.open) .head .chev').first();
        if (['Networks', 'Peers', 'Moons'].includes(view)) {
          await open.waitFor();
          await open.click();
          await page.locator('.kelm.open .detail').waitFor();
        }
        const [scroll, client] = await page.locator('main').evaluate((m) => [m.scrollWidth, m.clientWidth]);
        if (scroll > client + 1) sideways.push(`${view}: ${scroll} > ${client}`);
      }
      expect(sideways).toEqual([]);
      expect(app.consoleErrors).toEqual([]);
    });
  }
});
