import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { loaded, networks } from '../../../src/core';
import NetworksView from '../../../src/views/NetworksView.svelte';
import { installFakeBridge, type FakeBridge } from '../../fakeBridge';
import { net } from './builders';

const A = net({ id: 'aaaaaaaaaaaaaaaa', name: 'alpha', status: 'OK' });
const B = net({ id: 'bbbbbbbbbbbbbbbb', name: '', status: 'REQUESTING_CONFIGURATION' });
const FAIL = { kind: 'timeout', message: 'request timed out' };

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge(window);
  networks.set([A, B]);
  loaded.set(true);
});

afterEach(() => {
  vi.useRealTimers();
});

const ids = () => get(networks).map((n) => n.id);
const field = () => screen.getByPlaceholderText('Join a network — 16-digit ID') as HTMLInputElement;
/** The text of the elements that describe el (aria-describedby), as a screen reader gets it. */
const described = (el: Element) =>
  (el.getAttribute('aria-describedby') ?? '')
    .split(' ')
    .filter((id) => id !== '')
    .map((id) => document.getElementById(id)?.textContent ?? `(no #${id})`)
    .join(' ');

async function openCard(name: string): Promise<HTMLElement> {
  const head = screen.getByText(name).closest('[role="button"]') as HTMLElement;
  await fireEvent.click(head);
  return head.closest('.kelm') as HTMLElement;
}

describe('joining', () => {
  it('sends the id as typed, replaces a known network in place and appends a new one', async () => {
    render(NetworksView);
    await fireEvent.input(field(), { target: { value: 'AAAAAAAAAAAAAAAA' } });
    await fireEvent.submit(field().form!);
    const first = await fake.next('join_network');
    expect(first.args).toEqual({ nwid: 'AAAAAAAAAAAAAAAA' });
    first.resolve({ ...A, name: 'alpha-2' });
    await waitFor(() => expect(get(networks).map((n) => n.name)).toEqual(['alpha-2', '']));
    expect(field().value).toBe('');

    const C = net({ id: 'cccccccccccccccc', name: 'gamma' });
    await fireEvent.input(field(), { target: { value: C.id } });
    await fireEvent.submit(field().form!);
    (await fake.next('join_network')).resolve(C);
    await waitFor(() => expect(ids()).toEqual([A.id, B.id, C.id]));
    expect(screen.getByText('gamma')).toBeTruthy();
  });

  it('refuses an invalid id with the hint and keeps the text and message of a failed join', async () => {
    render(NetworksView);
    const join = screen.getByRole('button', { name: 'Join' }) as HTMLButtonElement;
    await fireEvent.input(field(), { target: { value: 'aaaaaaaaaaaaaaa' } });
    expect(described(field())).toBe('Network IDs are exactly 16 hex characters.');
    expect(field().getAttribute('aria-invalid')).toBe('true');
    expect(join.disabled).toBe(true);
    await fireEvent.submit(field().form!);
    expect(fake.callsOf('join_network')).toHaveLength(0);

    await fireEvent.input(field(), { target: { value: 'dddddddddddddddd' } });
    expect(screen.queryByText('Network IDs are exactly 16 hex characters.')).toBeNull();
    expect(described(field())).toBe('');
    expect(field().getAttribute('aria-invalid')).toBe('false');
    await fireEvent.submit(field().form!);
    (await fake.next('join_network')).refuse('invalid args `nwid`');
    expect(await screen.findByText('invalid args `nwid`')).toBeTruthy();
    expect(field().value).toBe('dddddddddddddddd');
    expect(ids()).toEqual([A.id, B.id]);
  });
});

describe('permission switches', () => {
  it('shows the stored flag until the reply, and keeps it after a failure', async () => {
    render(NetworksView);
    const card = await openCard('alpha');
    const dns = within(card).getByRole('switch', { name: 'DNS' });
    expect(dns.getAttribute('aria-checked')).toBe('false');
    // Each switch is described by its own hint.
    const hints = within(card).getAllByRole('switch').map(described);
    expect(hints.every((h) => h !== '' && !h.startsWith('(no'))).toBe(true);
    expect(new Set(hints).size).toBe(hints.length);

    await fireEvent.click(dns);
    const inv = await fake.next('set_network_setting');
    expect(inv.args).toEqual({ nwid: A.id, setting: 'allowDNS', value: true });
    // Busy: no optimistic flip, every switch and the leave button are disabled.
    expect(dns.getAttribute('aria-checked')).toBe('false');
    for (const s of within(card).getAllByRole('switch')) expect(s.getAttribute('aria-disabled')).toBe('true');
    expect((within(card).getByRole('button', { name: 'Leave network' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(dns);
    expect(fake.callsOf('set_network_setting')).toHaveLength(1);

    inv.reject(FAIL);
    expect(await within(card).findByText('request timed out')).toBeTruthy();
    expect(dns.getAttribute('aria-checked')).toBe('false');
    expect(dns.getAttribute('aria-disabled')).toBe('false');

    // The next request clears the card error; its reply replaces every entry of that id.
    networks.set([A, B, A]);
    await fireEvent.click(within(card).getByRole('switch', { name: 'DNS' }));
    expect(within(card).queryByText('request timed out')).toBeNull();
    (await fake.next('set_network_setting')).resolve({ ...A, allowDNS: true });
    await waitFor(() => expect(get(networks).map((n) => n.allowDNS)).toEqual([true, false, true]));
  });
});

describe('leaving', () => {
  it('asks first, closes the question at once and stays disabled until the reply', async () => {
    render(NetworksView);
    const card = await openCard('(unnamed)');
    await fireEvent.click(within(card).getByRole('button', { name: 'Leave network' }));
    // An unnamed network is named by its id in the question.
    expect(card.querySelector('.confirm')!.textContent).toBe(`Leave ${B.id}? `);
    await fireEvent.click(within(card).getByRole('button', { name: 'Yes, leave' }));
    const inv = await fake.next('leave_network');
    expect(inv.args).toEqual({ nwid: B.id });
    const leave = within(card).getByRole('button', { name: 'Leave network' }) as HTMLButtonElement;
    expect(leave.disabled).toBe(true);

    inv.reject(FAIL);
    expect(await within(card).findByText('request timed out')).toBeTruthy();
    expect(ids()).toEqual([A.id, B.id]);
    expect(leave.disabled).toBe(false);

    await fireEvent.click(leave);
    await fireEvent.click(within(card).getByRole('button', { name: 'Yes, leave' }));
    (await fake.next('leave_network')).resolve(null);
    await waitFor(() => expect(ids()).toEqual([A.id]));
    expect(screen.queryByText('(unnamed)')).toBeNull();
  });

  it('opening another card or closing this one cancels the question', async () => {
    render(NetworksView);
    let card = await openCard('alpha');
    await fireEvent.click(within(card).getByRole('button', { name: 'Leave network' }));
    expect(within(card).getByRole('button', { name: 'Yes, leave' })).toBeTruthy();
    await openCard('(unnamed)');
    card = await openCard('alpha');
    expect(within(card).queryByRole('button', { name: 'Yes, leave' })).toBeNull();
    expect(screen.getAllByRole('button', { expanded: true })).toHaveLength(1);
    expect(fake.callsOf('leave_network')).toHaveLength(0);
  });
});

describe('list states', () => {
  it.each([
    [false, [], 'x', ['Connecting to your node…', 'No networks match your filter.']],
    [true, [], 'x', ['Not joined to any networks.', 'No networks match your filter.']],
    [true, [A, B], '   ', []],
    [true, [A, B], 'zzz', ['No networks match your filter.']],
  ])('loaded=%s networks=%# filter=%j', async (isLoaded, list, filter, texts) => {
    loaded.set(isLoaded);
    networks.set(list);
    const { container } = render(NetworksView);
    await fireEvent.input(screen.getByLabelText('Filter networks — name, ID, or address'), {
      target: { value: filter },
    });
    const shown = [...container.querySelectorAll('.empty')].map((e) => e.textContent);
    expect(shown).toEqual(texts);
    if (filter.trim() === '' && list.length) expect(container.querySelectorAll('.kelm')).toHaveLength(2);
  });

  it('shows the head and detail texts of a network', async () => {
    networks.set([
      net({
        id: '1234567890abcdef',
        name: 'lab',
        assignedAddresses: ['10.0.0.5/24', 'fd00::5/64'],
        routes: [{ target: '10.0.0.0/24', via: null, metric: 0 }, { target: '0.0.0.0/0', via: '10.0.0.1', metric: 0 }],
        dns: { domain: '', servers: ['10.0.0.1'] },
      }),
    ]);
    render(NetworksView);
    expect(screen.getByText('10.0.0.5/24, fd00::5/64')).toBeTruthy();
    expect(screen.getByText('Made fast')).toBeTruthy();
    const card = await openCard('lab');
    const value = (label: string) =>
      [...card.querySelectorAll('.g-l')].find((e) => e.textContent === label)!.nextElementSibling as HTMLElement;
    const lines = [...value('Routes').children].map((d) => d.textContent!.trim());
    expect(lines).toEqual(['10.0.0.0/24', '0.0.0.0/0\u00a0via 10.0.0.1']);
    expect(value('DNS').textContent!.trim()).toBe('*: 10.0.0.1');
  });
});

describe('copying a network id', () => {
  it('a later copy of another id keeps its own full 1200 ms', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    try {
      render(NetworksView);
      const cardA = await openCard('alpha');
      const copyA = within(cardA).getByTitle('Copy network ID');
      await fireEvent.click(copyA);
      await vi.advanceTimersByTimeAsync(0);
      expect(within(cardA).getByText('Copied')).toBeTruthy();
      expect(writeText).toHaveBeenCalledWith(A.id);

      await vi.advanceTimersByTimeAsync(600);
      // Open B (closes A) and copy its id: the tag moves to B.
      const cardB = await openCard('(unnamed)');
      await fireEvent.click(within(cardB).getByTitle('Copy network ID'));
      await vi.advanceTimersByTimeAsync(0);
      expect(within(cardB).getByText('Copied')).toBeTruthy();
      await vi.advanceTimersByTimeAsync(700); // A's timer has fired: B keeps its tag
      expect(within(cardB).queryByText('Copied')).toBeTruthy();
      await vi.advanceTimersByTimeAsync(600);
      expect(within(cardB).queryByText('Copied')).toBeNull();
    } finally {
      delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });
});
