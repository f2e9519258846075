import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import MoonsView from '../../../src/views/MoonsView.svelte';
import { installFakeBridge, type FakeBridge } from '../../fakeBridge';
import { PENDING_RELOAD_MS, PENDING_WATCH_MS } from '../../../src/views/moons';
import { moon } from './builders';

const M1 = moon({
  id: '0000005075241280',
  timestamp: 1797404573605,
  roots: [{ identity: '5075241280:0:5112', stableEndpoints: ['10.99.0.1/9993', '10.99.0.1/9993'] }],
});
const M2 = moon({ id: '000000cafe000002', waiting: true });
const FAIL = { kind: 'serviceUnreachable', message: 'service unreachable: not configured' };

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge(window);
});

const field = () => screen.getByLabelText('Moon world ID / seed') as HTMLInputElement;
const orbitButton = () => screen.getByRole('button', { name: /^Orbit/ }) as HTMLButtonElement;

async function loaded(list: { id: string }[]): Promise<void> {
  (await fake.next('list_moons')).resolve(list);
  await waitFor(() => expect(screen.getByText(`${list.length} orbited`)).toBeTruthy());
}

async function openCard(id: string): Promise<HTMLElement> {
  const card = screen.getByText(id).closest('.kelm') as HTMLElement;
  await fireEvent.click(card.querySelector('[role="button"]') as HTMLElement);
  return card;
}

describe('orbiting', () => {
  it('sends the trimmed seed, reloads, and tags "Orbited" only when the reload succeeded', async () => {
    render(MoonsView);
    expect(screen.getByText('Loading moons…')).toBeTruthy();
    await loaded([]);
    expect(await screen.findByText(/^No moons orbited\./)).toBeTruthy();
    expect(screen.getByText('0 orbited')).toBeTruthy();

    await fireEvent.input(field(), { target: { value: '  DEADbeef01 ' } });
    expect(orbitButton().disabled).toBe(false);
    await fireEvent.submit(field().form!);
    const inv = await fake.next('orbit_moon');
    expect(inv.args).toEqual({ seed: 'DEADbeef01' });
    expect(orbitButton().textContent).toBe('Orbiting…');
    expect(orbitButton().disabled).toBe(true);
    inv.resolve(M1);
    await loaded([M1]);
    expect(await screen.findByText('Orbited')).toBeTruthy();
    expect(field().value).toBe('');
    expect(screen.getByText('1 orbited')).toBeTruthy();

    // Second orbit: the orbit works but the reload fails.
    await fireEvent.input(field(), { target: { value: 'deadbeef02' } });
    await fireEvent.submit(field().form!);
    (await fake.next('orbit_moon')).resolve(null);
    (await fake.next('list_moons')).reject({ kind: 'timeout', message: 'request timed out' });
    expect(await screen.findByText('request timed out')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    expect(field().value).toBe('');
    // the list loaded before stays in view under the error
    expect(screen.getByText(M1.id)).toBeTruthy();
  });

  it('keeps the input and shows the message of a failed orbit; invalid ids never leave', async () => {
    render(MoonsView);
    await loaded([]);
    for (const bad of ['deadbeef0', '0000005075241280', 'deadbeefzz']) {
      await fireEvent.input(field(), { target: { value: bad } });
      expect(orbitButton().disabled).toBe(true);
      await fireEvent.submit(field().form!);
    }
    expect(fake.callsOf('orbit_moon')).toHaveLength(0);

    await fireEvent.input(field(), { target: { value: 'deadbeef03' } });
    await fireEvent.submit(field().form!);
    (await fake.next('orbit_moon')).reject(FAIL);
    expect(await screen.findByText(FAIL.message)).toBeTruthy();
    expect(field().value).toBe('deadbeef03');
    expect(fake.callsOf('list_moons')).toHaveLength(1);
  });
});

describe('moon cards', () => {
  it('deorbits after the question, busy per moon, and reloads', async () => {
    render(MoonsView);
    await loaded([M1, M2]);
    const c1 = await openCard(M1.id);
    expect(within(c1).getByText(new Date(M1.timestamp).toLocaleString())).toBeTruthy();
    // both copies of a repeated endpoint are shown
    expect(within(c1).getAllByText('10.99.0.1/9993')).toHaveLength(2);
    await fireEvent.click(within(c1).getByRole('button', { name: 'Deorbit' }));
    expect(within(c1).getByText('Deorbit this moon? Your node stops using its roots.')).toBeTruthy();
    await fireEvent.click(within(c1).getByRole('button', { name: 'Yes' }));
    const inv = await fake.next('deorbit_moon');
    expect(inv.args).toEqual({ worldId: M1.id });
    expect((within(c1).getByRole('button', { name: 'Deorbit' }) as HTMLButtonElement).disabled).toBe(true);

    // The other moon stays usable meanwhile.
    const c2 = await openCard(M2.id);
    expect(within(c2).getByText('Waiting')).toBeTruthy();
    expect(within(c2).getAllByText('—')).toHaveLength(2); // no time, no roots
    const d2 = within(c2).getByRole('button', { name: 'Deorbit' }) as HTMLButtonElement;
    expect(d2.disabled).toBe(false);
    await fireEvent.click(d2);
    await fireEvent.click(within(c2).getByRole('button', { name: 'Yes' }));
    const inv2 = fake.pending('deorbit_moon').find((c) => c.args.worldId === M2.id)!;
    inv2.reject(FAIL);
    expect(await within(c2).findByText(FAIL.message)).toBeTruthy();

    inv.resolve(null);
    await loaded([M2]);
    await waitFor(() => expect(screen.queryByText(M1.id)).toBeNull());
    expect(screen.getByText(M2.id)).toBeTruthy();
  });

  it('names each head by its world id and pill, with the copy button beside the head, not in it', async () => {
    render(MoonsView);
    await loaded([M1, M2]);
    for (const [m, name] of [
      [M1, M1.id],
      [M2, `${M2.id} Waiting`],
    ] as const) {
      const head = screen.getByRole('button', { name, expanded: false });
      expect(head.querySelector('button, a, input, [tabindex]')).toBeNull();
      const copy = within(head.closest('.kelm') as HTMLElement).getByTitle('Copy world ID');
      expect(copy.textContent).toBe(m.id);
      expect(copy.closest('[role="button"]')).toBeNull();
    }
  });

  it('opening another card removes the question without deorbiting', async () => {
    render(MoonsView);
    await loaded([M1, M2]);
    const c1 = await openCard(M1.id);
    await fireEvent.click(within(c1).getByRole('button', { name: 'Deorbit' }));
    await openCard(M2.id);
    await openCard(M1.id);
    expect(within(c1).queryByRole('button', { name: 'Yes' })).toBeNull();
    expect(fake.callsOf('deorbit_moon')).toHaveLength(0);
  });

  it('a failed first load shows the message with Retry, which loads again', async () => {
    render(MoonsView);
    (await fake.next('list_moons')).reject(FAIL);
    await fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    expect(screen.queryByText(FAIL.message)).toBeNull();
    await loaded([M2]);
    expect(await screen.findByText(M2.id)).toBeTruthy();
  });
});

describe('a pending orbit', () => {
  // What the service answers to an orbit before the moon's roots arrived.
  const REPLY = moon({ id: '000000beef000001', waiting: true });
  const ARRIVED = moon({
    id: '000000beef000001',
    timestamp: 1797404573605,
    roots: [{ identity: 'beef000001:0:77', stableEndpoints: ['10.99.0.2/9993'] }],
  });

  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  async function settle(): Promise<void> {
    await vi.advanceTimersByTimeAsync(0);
  }
  async function orbitReplied(reply: unknown): Promise<void> {
    await fireEvent.input(field(), { target: { value: 'beef000001' } });
    await fireEvent.submit(field().form!);
    fake.resolveNext('orbit_moon', reply);
    await settle();
  }
  const waitingPill = () => within(screen.getByText(REPLY.id).closest('.kelm') as HTMLElement).queryByText('Waiting');

  it('stays in view as waiting and is looked for every few seconds until the service lists it', async () => {
    render(MoonsView);
    fake.resolveNext('list_moons', []);
    await settle();
    await orbitReplied(REPLY);
    // The service leaves a waiting moon out of its list.
    fake.resolveNext('list_moons', []);
    await settle();
    expect(screen.getByText('1 orbited')).toBeTruthy();
    expect(waitingPill()).toBeTruthy();
    expect(screen.queryByText(/^No moons orbited\./)).toBeNull();
    expect(screen.getByText('Orbited')).toBeTruthy();

    await vi.advanceTimersByTimeAsync(PENDING_RELOAD_MS - 1);
    expect(fake.callsOf('list_moons')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('list_moons')).toHaveLength(3);
    fake.resolveNext('list_moons', []);
    await vi.advanceTimersByTimeAsync(PENDING_RELOAD_MS);
    fake.resolveNext('list_moons', [ARRIVED]);
    await settle();
    expect(screen.getByText('1 orbited')).toBeTruthy();
    expect(waitingPill()).toBeNull();
    const card = await openCard(ARRIVED.id);
    expect(within(card).getByText('beef000001:0:77')).toBeTruthy();
    // Listed: no more reloads.
    await vi.advanceTimersByTimeAsync(PENDING_WATCH_MS);
    expect(fake.callsOf('list_moons')).toHaveLength(4);
  });

  it('a service that lists waiting moons is not asked again', async () => {
    render(MoonsView);
    fake.resolveNext('list_moons', []);
    await settle();
    await orbitReplied(REPLY);
    fake.resolveNext('list_moons', [REPLY]);
    await settle();
    expect(screen.getByText('1 orbited')).toBeTruthy();
    expect(waitingPill()).toBeTruthy();
    await vi.advanceTimersByTimeAsync(PENDING_WATCH_MS);
    expect(fake.callsOf('list_moons')).toHaveLength(2);
  });

  it('a moon that never arrives stops the reloads after a while and stays shown as waiting', async () => {
    render(MoonsView);
    fake.resolveNext('list_moons', [M1]);
    await settle();
    await orbitReplied(REPLY);
    fake.resolveNext('list_moons', [M1]);
    await settle();
    // Every reload answers without it; some fail on the way.
    for (let t = 0; t < PENDING_WATCH_MS + 2 * PENDING_RELOAD_MS; t += PENDING_RELOAD_MS) {
      await vi.advanceTimersByTimeAsync(PENDING_RELOAD_MS);
      if (t === PENDING_RELOAD_MS) fake.rejectNext('list_moons', { kind: 'timeout', message: 'request timed out' });
      else fake.resolveNext('list_moons', [M1]);
      await settle();
    }
    const calls = fake.callsOf('list_moons').length;
    expect(calls).toBeGreaterThan(10);
    expect(calls).toBeLessThanOrEqual(2 + PENDING_WATCH_MS / PENDING_RELOAD_MS + 1);
    await vi.advanceTimersByTimeAsync(PENDING_WATCH_MS);
    expect(fake.callsOf('list_moons')).toHaveLength(calls);
    expect(screen.getByText('2 orbited')).toBeTruthy();
    expect(waitingPill()).toBeTruthy();
    // The view goes on working: another orbit is sent at once.
    await fireEvent.input(field(), { target: { value: 'deadbeef09' } });
    expect(orbitButton().disabled).toBe(false);
  });

  it('deorbits like any moon and is gone', async () => {
    render(MoonsView);
    fake.resolveNext('list_moons', []);
    await settle();
    await orbitReplied(REPLY);
    fake.resolveNext('list_moons', []);
    await settle();
    const card = await openCard(REPLY.id);
    await fireEvent.click(within(card).getByRole('button', { name: 'Deorbit' }));
    await fireEvent.click(within(card).getByRole('button', { name: 'Yes' }));
    const inv = fake.pending('deorbit_moon')[0];
    expect(inv.args).toEqual({ worldId: REPLY.id });
    inv.resolve(null);
    await settle();
    fake.resolveNext('list_moons', []);
    await settle();
    expect(screen.queryByText(REPLY.id)).toBeNull();
    expect(screen.getByText('0 orbited')).toBeTruthy();
    const calls = fake.callsOf('list_moons').length;
    await vi.advanceTimersByTimeAsync(PENDING_WATCH_MS);
    expect(fake.callsOf('list_moons')).toHaveLength(calls);
  });

  it('leaving the page ends the reloads', async () => {
    const view = render(MoonsView);
    fake.resolveNext('list_moons', []);
    await settle();
    await orbitReplied(REPLY);
    fake.resolveNext('list_moons', []);
    await settle();
    view.unmount();
    await vi.advanceTimersByTimeAsync(PENDING_WATCH_MS);
    expect(fake.callsOf('list_moons')).toHaveLength(2);
  });
});
