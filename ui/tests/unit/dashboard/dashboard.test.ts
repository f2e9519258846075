import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { conn, lastOkMs, networks, page, peers, status, systemDark, themePref } from '../../../src/core';
import DashboardView from '../../../src/views/DashboardView.svelte';
import { syncText } from '../../../src/views/dashboard';
import { installFakeBridge, type FakeBridge } from '../../fakeBridge';
import { network, nodeStatus, path, peer } from '../../fixtures';

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge(window);
  status.set(null);
  networks.set([]);
  peers.set([]);
  conn.set({ kind: 'ok' });
  lastOkMs.set(null);
  page.set('dashboard');
  themePref.set('dark');
});

afterEach(() => {
  vi.useRealTimers();
  Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
});

const flush = () => new Promise((r) => setTimeout(r, 0));
const text = (sel: string) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim();
const facts = () =>
  Object.fromEntries([...document.querySelectorAll('.fact')].map((f) => [f.querySelector('.f-l')!.textContent, f.querySelector('.f-v')!]));
const tile = (label: string) =>
  [...document.querySelectorAll('.tile')].find((t) => t.querySelector('.t-label')?.textContent === label)!;
const tileNote = (label: string) => tile(label).querySelector('.note')!.textContent!.replace(/\s+/g, ' ').trim();

describe('before the first status', () => {
  it('shows placeholders, idle beacons and no TCP fallback; the address does not copy', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(DashboardView);
    const addr = screen.getByRole('button', { name: '—' });
    expect(addr.getAttribute('title')).toBe('Copy node ID');
    await fireEvent.click(addr);
    expect(writeText).not.toHaveBeenCalled();
    expect(text('.state-main')).toBe('Offline');
    expect(text('.state-sub')).toBe('Reachable · direct paths');
    const f = facts();
    expect(f['Version'].textContent).toBe('—');
    expect(f['Public identity'].textContent).toBe('—');
    expect(f['Public identity'].getAttribute('title')).toBe('');
    const beacons = [...document.querySelectorAll('.page-head .beacon, .node-row .beacon')];
    expect(beacons.map((b) => b.getAttribute('data-state'))).toEqual(['idle', 'idle']);
    expect(document.querySelector('.node-row .pulse')).toBeNull();
    expect(tileNote('Connectivity')).toBe('No TCP fallback in use');
    expect(text('.synced')).toBe('Not yet synced');
  });

  it('a status with an empty address and version shows "—" for both, and the address does not copy', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    status.set(nodeStatus({ address: '', version: '' }));
    render(DashboardView);
    await fireEvent.click(screen.getByRole('button', { name: '—' }));
    expect(writeText).not.toHaveBeenCalled();
    expect(facts()['Version'].textContent).toBe('—');
  });
});

describe('derived values', () => {
  const id42 = 'a'.repeat(20) + 'b'.repeat(22);
  const id43 = '0123456789abcdefghijklmn' + 'x'.repeat(11) + 'ZYXWVUTS';
  it.each([
    [id42, id42],
    [id43, '0123456789abcdefghijklmn…ZYXWVUTS'],
    ['', '—'],
  ])('public identity of %d characters', (identity, shown) => {
    status.set(nodeStatus({ publicIdentity: identity }));
    render(DashboardView);
    expect(facts()['Public identity'].textContent).toBe(shown);
    expect(facts()['Public identity'].getAttribute('title')).toBe(identity);
  });

  it('uses the singular for exactly one root in the fact, the plural in the tile', () => {
    peers.set([peer({ role: 'planet' }), peer({ role: 'leaf' })]);
    render(DashboardView);
    expect(facts()['Roots'].textContent).toBe('1 root');
    expect(tileNote('Peers')).toBe('1 roots · 2 direct · 0 relayed');
  });

  it.each([
    [[], '0 online'],
    [['OK', 'OK'], '2 online'],
    [['OK', 'REQUESTING_CONFIGURATION', 'ACCESS_DENIED'], '1 online · 2 requesting config'],
  ])('networks %j', (statuses, note) => {
    networks.set(statuses.map((s, i) => network({ id: `805600000000000${i}`, status: s })));
    render(DashboardView);
    expect(tileNote('Networks')).toBe(note);
    expect(facts()['Networks'].textContent).toBe(`${statuses.length} kelmed`);
  });

  it('counts a peer as direct only with an active, unexpired, preferred path', () => {
    peers.set([
      peer({ role: 'planet', paths: [path()] }),
      peer({ role: 'moon', paths: [path({ expired: true })] }),
      peer({ paths: [] }),
      peer({ paths: [path({ preferred: false }), path({ active: false })] }),
      peer({ paths: [path({ expired: true }), path()] }),
    ]);
    render(DashboardView);
    expect(tileNote('Peers')).toBe('2 roots · 2 direct · 3 relayed');
    expect(facts()['Roots'].textContent).toBe('2 roots');
  });

  it('TCP fallback alone decides the line under the online state', () => {
    status.set(nodeStatus({ online: false, tcpFallbackActive: true }));
    render(DashboardView);
    expect(text('.state-main')).toBe('Offline');
    expect(text('.state-sub')).toBe('TCP fallback active');
    expect(screen.getByText('TCP fallback')).toBeTruthy();
    expect(tileNote('Connectivity')).toBe('Using TCP fallback');
  });

  it('follows the stores live, with the sync time from lastOkMs', async () => {
    render(DashboardView);
    const ms = new Date(2026, 11, 16, 10, 2, 3).getTime();
    status.set(nodeStatus({ address: 'cafe0000aa', online: true }));
    lastOkMs.set(ms);
    await flush();
    expect(text('.addr')).toBe('cafe0000aa');
    expect(text('.synced')).toBe(`Synced ${new Date(ms).toLocaleTimeString()}`);
    expect(document.querySelector('.node-row .beacon')?.getAttribute('data-state')).toBe('online');
    expect(document.querySelector('.node-row .pulse')).not.toBeNull();
  });

  it('the Peers tile opens the peers page', async () => {
    render(DashboardView);
    const t = tile('Peers');
    expect(t.tagName).toBe('BUTTON');
    expect(tile('Networks').tagName).toBe('DIV');
    await fireEvent.click(t);
    expect(get(page)).toBe('peers');
  });
});

describe('service card', () => {
  it.each([
    ['ok', 'Running', 'online', true, ['Restart', 'Stop']],
    ['serviceDown', 'Not responding', 'alert', false, ['Start']],
    ['authFailed', 'Authentication failed', 'alert', false, ['Restart', 'Stop']],
    ['notConfigured', 'Not configured', 'idle', false, ['Restart', 'Stop']],
  ] as const)('%s', (kind, label, beacon, breathing, buttons) => {
    conn.set({ kind });
    render(DashboardView);
    const card = document.querySelector('.service')!;
    expect(card.querySelector('.svc-state')!.textContent!.trim()).toBe(label);
    expect(card.querySelector('.svc-state .beacon')!.getAttribute('data-state')).toBe(beacon);
    expect(card.querySelector('.svc-state .pulse') !== null).toBe(breathing);
    expect([...card.querySelectorAll('.controls button')].map((b) => b.textContent)).toEqual(buttons);
  });

  it('disables the buttons while an action runs, also the ones a state change brings', async () => {
    render(DashboardView);
    await fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(fake.callsOf('service_ctl')[0].args).toStrictEqual({ action: 'stop' });
    const controls = () => [...document.querySelectorAll<HTMLButtonElement>('.controls button')];
    expect(controls().map((b) => b.disabled)).toEqual([true, true]);
    conn.set({ kind: 'serviceDown' });
    await flush();
    expect(controls().map((b) => [b.textContent, b.disabled])).toEqual([['Start', true]]);
    fake.rejectNext('service_ctl', { kind: 'elevationDenied', message: 'Authorization was denied' });
    await screen.findByText('Authorization was denied');
    expect(controls().map((b) => b.disabled)).toEqual([false]);
    // The message stays until the next action starts.
    await fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    expect(screen.queryByText('Authorization was denied')).toBeNull();
    fake.resolveNext('service_ctl', null);
    await flush();
    expect(document.querySelector('.svc-error')).toBeNull();
  });

  it('shows a refusal as its plain text', async () => {
    fake.refuseAlways('service_ctl', 'invalid args `action` for command `service_ctl`');
    render(DashboardView);
    await fireEvent.click(screen.getByRole('button', { name: 'Restart' }));
    await screen.findByText('invalid args `action` for command `service_ctl`');
  });
});

describe('copying the address', () => {
  it('shows "Copied" for 1200 ms; an earlier copy\'s timer may end a later tag', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    status.set(nodeStatus({ address: 'a1b2c3d4e5' }));
    render(DashboardView);
    const addr = screen.getByRole('button', { name: 'a1b2c3d4e5' });
    await fireEvent.click(addr);
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith('a1b2c3d4e5');
    expect(screen.getByText('Copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(800);
    await fireEvent.click(addr);
    await vi.advanceTimersByTimeAsync(400);
    expect(screen.queryByText('Copied')).toBeNull();
  });

  it('a failed write shows nothing', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('no')) }, configurable: true });
    status.set(nodeStatus());
    render(DashboardView);
    await fireEvent.click(screen.getByRole('button', { name: 'a1b2c3d4e5' }));
    await flush();
    expect(screen.queryByText('Copied')).toBeNull();
  });
});

describe('depth line', () => {
  type Op = [string, ...unknown[]];

  function recordingContext(ops: Op[]) {
    const ctx: Record<string, unknown> = {};
    for (const m of ['clearRect', 'beginPath', 'moveTo', 'lineTo', 'stroke']) {
      ctx[m] = (...a: unknown[]) => ops.push([m, ...a]);
    }
    for (const p of ['strokeStyle', 'globalAlpha', 'lineWidth']) {
      Object.defineProperty(ctx, p, { set: (v) => ops.push([p, v]) });
    }
    return ctx;
  }

  it('is drawn once on creation and again on each theme change, in the palette in force', async () => {
    const ops: Op[] = [];
    const orig = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = (() => recordingContext(ops)) as never;
    const root = document.documentElement;
    root.style.setProperty('--harbor', ' #2CC6D6 ');
    root.style.setProperty('--faint', '#5E7480');
    try {
      render(DashboardView);
      await flush();
      const canvas = document.querySelector('canvas')!;
      expect([canvas.width, canvas.height, canvas.getAttribute('aria-hidden')]).toEqual([900, 44, 'true']);
      expect(ops.filter((o) => o[0] === 'clearRect')).toEqual([['clearRect', 0, 0, 900, 44]]);
      expect(ops.filter((o) => o[0] === 'strokeStyle')).toEqual([['strokeStyle', '#5E7480'], ['strokeStyle', '#2CC6D6']]);
      expect(ops.filter((o) => o[0] === 'stroke')).toHaveLength(2);

      // Ticks every 26px below 900, long on multiples of 78.
      const firstWave = ops.findIndex((o) => o[0] === 'strokeStyle' && o[1] === '#2CC6D6');
      const ticks = ops.slice(0, firstWave).filter((o) => o[0] === 'lineTo');
      expect(ticks).toHaveLength(35);
      expect(ticks.filter((t) => t[2] === 29)).toHaveLength(12);
      const wave = ops.slice(firstWave);
      const points = wave.filter((o) => o[0] === 'moveTo' || o[0] === 'lineTo');
      expect(points).toHaveLength(226);
      expect(points[0]).toEqual(['moveTo', 0, 22]);
      expect(points[225]).toEqual(['lineTo', 900, 22]);
      const ys = points.map((p) => p[2] as number);
      expect(Math.min(...ys)).toBeGreaterThan(15);
      expect(Math.max(...ys)).toBeLessThan(29);

      // New data does not redraw; a theme change does, reading the new colours.
      ops.length = 0;
      peers.set([peer()]);
      status.set(nodeStatus());
      await flush();
      expect(ops).toEqual([]);
      root.style.setProperty('--harbor', '#0B7A8C');
      themePref.set('light');
      await flush();
      expect(ops.filter((o) => o[0] === 'strokeStyle').map((o) => o[1])).toEqual(['#5E7480', '#0B7A8C']);
      // A desktop switch that leaves the theme in force alone draws nothing.
      ops.length = 0;
      systemDark.set('light');
      await flush();
      expect(ops).toEqual([]);
    } finally {
      HTMLCanvasElement.prototype.getContext = orig;
      root.removeAttribute('style');
    }
  });
});

describe('sync text', () => {
  it('writes the time as toLocaleTimeString does, whatever the time of day', () => {
    expect(syncText(null)).toBe('Not yet synced');
    const day = new Date(2026, 11, 17).getTime();
    for (const ms of [day, day + 1_000, day + 12 * 3_600_000, day + 13 * 3_600_000 + 5 * 60_000 + 9_000, day + 86_399_999]) {
      expect(syncText(ms)).toBe(`Synced ${new Date(ms).toLocaleTimeString()}`);
    }
  });
});
