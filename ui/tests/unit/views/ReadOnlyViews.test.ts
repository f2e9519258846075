import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { loaded, networks, peers } from '../../../src/core';
import AboutView from '../../../src/views/AboutView.svelte';
import LookingGlassView from '../../../src/views/LookingGlassView.svelte';
import PeersView from '../../../src/views/PeersView.svelte';
import { installFakeBridge, type FakeBridge } from '../../fakeBridge';
import { net, path, peer, route } from './builders';

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge(window);
  loaded.set(true);
});

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('peers view', () => {
  const list = [
    peer({ address: 'aaaaaaaaaa', role: 'planet', latency: 90, paths: [path('198.51.100.1/9993')] }),
    peer({ address: 'bbbbbbbbbb', latency: 20, paths: [path('10.0.0.2/9993')] }),
    peer({ address: 'cccccccccc', latency: -1 }),
  ];
  const order = (c: HTMLElement) => [...c.querySelectorAll('.peer .addr')].map((e) => e.textContent![0]);

  it('keeps an open row open and moving with its peer across updates; counts ignore the filter', async () => {
    peers.set(list);
    const { container } = render(PeersView);
    expect(order(container)).toEqual(['b', 'a', 'c']);
    expect(screen.getByText('2 reachable · 1 relayed')).toBeTruthy();
    expect(container.querySelectorAll('.root-line')).toHaveLength(1);

    await fireEvent.click(screen.getByText('aaaaaaaaaa').closest('[role="button"]')!);
    expect(screen.getByText('Planet — ZeroTier root')).toBeTruthy();
    peers.set([{ ...list[0], latency: 5 }, list[1], list[2]]);
    await settle();
    expect(order(container)).toEqual(['a', 'b', 'c']);
    expect(screen.getByText('Planet — ZeroTier root')).toBeTruthy();

    await fireEvent.input(screen.getByLabelText('Filter peers — address, role, or path'), { target: { value: 'relayed' } });
    expect(order(container)).toEqual(['c']);
    expect(screen.getByText('2 reachable · 1 relayed')).toBeTruthy();
    await fireEvent.input(screen.getByLabelText('Filter peers — address, role, or path'), { target: { value: 'nothing' } });
    expect(screen.getByText('No peers match your filter.')).toBeTruthy();
  });

  it('sort buttons flip the active column and show the caret only there', async () => {
    peers.set(list);
    const { container } = render(PeersView);
    const btn = (label: string) => screen.getByRole('button', { name: new RegExp(`^Sort by ${label},`) });
    expect(btn('Latency').getAttribute('aria-label')).toBe('Sort by Latency, descending');
    await fireEvent.click(btn('Latency'));
    expect(order(container)).toEqual(['a', 'b', 'c']); // unknown latency stays last
    for (const l of ['Node', 'Role', 'Latency', 'Best path']) expect(btn(l).getAttribute('aria-label')).toMatch(/ascending$/);
    await fireEvent.click(btn('Best path'));
    expect(order(container)).toEqual(['b', 'a', 'c']);
    const hidden = [...container.querySelectorAll('.cols .caret.hidden')];
    expect(hidden).toHaveLength(3);
    // Each head says its sort state, as a table's column header.
    const states = screen.getAllByRole('columnheader').map((h) => h.getAttribute('aria-sort'));
    expect(states).toEqual(['none', 'none', 'none', 'ascending']);
    await fireEvent.click(btn('Best path'));
    expect(screen.getAllByRole('columnheader')[3].getAttribute('aria-sort')).toBe('descending');
  });

  describe('over many polls and view switches', () => {
    // jsdom has no ResizeObserver: this one counts the observers alive and the elements they watch.
    let alive: Set<FakeObserver>;
    class FakeObserver {
      watched = new Set<Element>();
      constructor() {
        alive.add(this);
      }
      observe(el: Element) {
        this.watched.add(el);
      }
      unobserve(el: Element) {
        this.watched.delete(el);
      }
      disconnect() {
        this.watched.clear();
        alive.delete(this);
      }
    }
    beforeEach(() => {
      alive = new Set();
      vi.stubGlobal('ResizeObserver', FakeObserver);
    });
    afterEach(() => vi.unstubAllGlobals());

    // Latencies that reorder the whole list on every poll, as a busy node's do.
    const polled = (n: number, poll: number) =>
      Array.from({ length: n }, (_, i) =>
        peer({ address: (0x1000000000 + i * 7919).toString(16), latency: ((i * 37 + poll * 13) % 300) + 1 }),
      );

    it('a poll that reorders the peers refills the drawn cards instead of replacing them', async () => {
      peers.set(polled(200, 0));
      const { container } = render(PeersView);
      const drawn = () => [...container.querySelectorAll('.rows > .kelm')];
      const shown = () => drawn().map((el) => el.querySelector('.addr')!.textContent);
      const first = drawn();
      expect(first.length).toBeGreaterThan(5);
      expect(first.length).toBeLessThan(200);
      for (let poll = 1; poll <= 5; poll++) {
        const before = shown();
        peers.set(polled(200, poll));
        await settle();
        expect(shown()).not.toEqual(before);
        expect(drawn().every((el, i) => el === first[i])).toBe(true);
        expect(drawn()).toHaveLength(first.length);
      }
      // The observers hold only cards still in the document.
      for (const o of alive) for (const el of o.watched) expect(el.isConnected).toBe(true);
    });

    it('leaves no observer, listener or card behind once the view is gone', async () => {
      const added = new Map<string, number>();
      const count = (type: string, d: number) => added.set(type, (added.get(type) ?? 0) + d);
      const add = window.addEventListener.bind(window);
      const remove = window.removeEventListener.bind(window);
      vi.spyOn(window, 'addEventListener').mockImplementation((t, l, o) => (count(t, 1), add(t, l, o)));
      vi.spyOn(window, 'removeEventListener').mockImplementation((t, l, o) => (count(t, -1), remove(t, l, o)));
      for (let round = 0; round < 10; round++) {
        peers.set(polled(100, round));
        render(PeersView);
        peers.set(polled(100, round + 1));
        await settle();
        expect(document.querySelectorAll('.kelm').length).toBeGreaterThan(0);
        cleanup();
      }
      expect(alive.size).toBe(0);
      expect(document.querySelectorAll('.kelm')).toHaveLength(0);
      for (const [type, n] of added) expect([type, n]).toEqual([type, 0]);
      vi.restoreAllMocks();
    });
  });

  it('an empty list after loading shows only the column head', () => {
    peers.set([]);
    const { container } = render(PeersView);
    expect(container.querySelectorAll('.empty')).toHaveLength(0);
    expect(screen.getByRole('button', { name: /^Sort by Node/ })).toBeTruthy();
  });
});

describe('looking glass view', () => {
  it('an event updates the tables and the count without losing filter or sort', async () => {
    networks.set([net({ id: '1', name: 'lab', routes: [route('10.147.20.0/24'), route('fd00::/64')] })]);
    const { container } = render(LookingGlassView);
    expect(screen.getByText('2 routes over ZeroTier')).toBeTruthy();
    expect(screen.getByText('IPv6')).toBeTruthy();

    // Named as the head reads, without its caret.
    const dest = screen.getAllByRole('button', { name: 'Destination' })[0];
    await fireEvent.click(dest);
    expect(dest.closest('th')!.getAttribute('aria-sort')).toBe('descending');
    await fireEvent.input(screen.getByLabelText('Filter routes…'), { target: { value: '10.147' } });
    expect(screen.queryByText('IPv6')).toBeNull();
    expect(screen.getByText('1 of 2 routes')).toBeTruthy();

    networks.set([
      net({ id: '1', name: 'lab', routes: [route('10.147.20.0/24'), route('10.147.3.0/24'), route('fd00::/64')] }),
    ]);
    await settle();
    expect(screen.getByText('2 of 3 routes')).toBeTruthy();
    expect([...container.querySelectorAll('tbody .dest')].map((e) => e.textContent)).toEqual([
      '10.147.20.0/24',
      '10.147.3.0/24',
    ]);
    expect(screen.getByRole('button', { name: /^Destination/ }).closest('th')!.getAttribute('aria-sort')).toBe('descending');
    expect(container.querySelectorAll('table')).toHaveLength(1);
  });

  it.each([
    [false, [], 'Connecting to your node…', '0 routes over ZeroTier'],
    [true, [], 'No routes are being carried over ZeroTier right now.', '0 routes over ZeroTier'],
  ])('loaded=%s shows %j', (isLoaded, list, text, count) => {
    loaded.set(isLoaded);
    networks.set(list);
    render(LookingGlassView);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText(count)).toBeTruthy();
  });
});

describe('about view', () => {
  it('shows 0.1.0 in both places until the shell answers, then the configured version', async () => {
    fake = installFakeBridge(window, { version: '1.0.0' });
    render(AboutView);
    expect(screen.getByText('v0.1.0')).toBeTruthy();
    expect(screen.getByText('Version 0.1.0')).toBeTruthy();
    await waitFor(() => expect(screen.getByText('Version 1.0.0')).toBeTruthy());
    expect(screen.getByText('v1.0.0')).toBeTruthy();
    const source = screen.getByText('Source').nextElementSibling!.querySelector('a')!;
    expect([source.target, source.rel]).toEqual(['_blank', 'noreferrer']);
    const built = screen.getByText('Built with').nextElementSibling!.textContent!;
    for (const name of ['GTK', 'WebKitGTK', 'Svelte', 'Linux']) expect(built).toContain(name);
  });

  it('keeps 0.1.0 without a message when the query fails', async () => {
    delete (window as { webkit?: unknown }).webkit;
    render(AboutView);
    await settle();
    expect(screen.getByText('Version 0.1.0')).toBeTruthy();
    expect(screen.getByText('v0.1.0')).toBeTruthy();
  });
});
