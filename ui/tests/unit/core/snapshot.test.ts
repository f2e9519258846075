import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get, type Readable } from 'svelte/store';
import { installFakeBridge, type FakeBridge } from '../../fakeBridge';
import { network, nodeStatus, peer, snapshot } from '../../fixtures';

type Core = typeof import('../../../src/core');

const WAIT = { timeout: 5000 };
let fake: FakeBridge;
let core: Core;
let listenNames: string[];

beforeEach(async () => {
  vi.resetModules();
  listenNames = [];
  // Record which events the page subscribes to, in order, while keeping the real subscription.
  vi.doMock('../../../src/core/bridge', async (importOriginal) => {
    const real = await importOriginal<typeof import('../../../src/core/bridge')>();
    return {
      ...real,
      listen: (name: string, fn: never) => {
        listenNames.push(name);
        return real.listen(name, fn);
      },
    };
  });
  fake = installFakeBridge(window);
  core = await import('../../../src/core');
});

afterEach(() => {
  vi.doUnmock('../../../src/core/bridge');
  vi.useRealTimers();
});

const EVENTS = ['status-changed', 'networks-changed', 'peers-changed', 'service-state-changed'];

describe('loadSnapshot', () => {
  it('fills every store from the reply and subscribes once, in order', async () => {
    const snap = snapshot({ conn: { kind: 'serviceDown' }, lastOkMs: 1234 });
    fake.respond('get_snapshot', snap);
    expect(get(core.loaded)).toBe(false);
    await core.loadSnapshot();
    expect(get(core.status)).toStrictEqual(snap.status);
    expect(get(core.networks)).toStrictEqual(snap.networks);
    expect(get(core.peers)).toStrictEqual(snap.peers);
    expect(get(core.conn)).toStrictEqual({ kind: 'serviceDown' });
    expect(get(core.lastOkMs)).toBe(1234);
    expect(get(core.loaded)).toBe(true);
    expect(listenNames).toEqual(EVENTS);

    // A second load refreshes the stores but adds no second set of handlers.
    fake.respond('get_snapshot', snapshot({ networks: [], lastOkMs: 99 }));
    await core.loadSnapshot();
    expect(get(core.networks)).toEqual([]);
    expect(listenNames).toEqual(EVENTS);
    let seen = 0;
    core.networks.subscribe(() => seen++);
    seen = 0;
    fake.emit('networks-changed', [network()]);
    expect(seen).toBe(1);
  });

  it('awaits each subscription before the next', async () => {
    vi.resetModules();
    const gates: (() => void)[] = [];
    const order: string[] = [];
    vi.doMock('../../../src/core/bridge', async (importOriginal) => {
      const real = await importOriginal<typeof import('../../../src/core/bridge')>();
      return {
        ...real,
        listen: (name: string, fn: never) => {
          order.push(name);
          return new Promise((res) => gates.push(() => res(real.listen(name, fn))));
        },
      };
    });
    const c: Core = await import('../../../src/core');
    fake.respond('get_snapshot', snapshot());
    const done = c.loadSnapshot();
    for (let i = 0; i < 4; i++) {
      await vi.waitFor(() => expect(order).toHaveLength(i + 1), WAIT);
      await new Promise((r) => setTimeout(r, 5));
      expect(order).toHaveLength(i + 1);
      gates[i]();
    }
    await done;
    expect(order).toEqual(EVENTS);
  });

  it('a second load made while the first subscribes does not subscribe again', async () => {
    fake.respond('get_snapshot', snapshot());
    await Promise.all([core.loadSnapshot(), core.loadSnapshot()]);
    expect(listenNames).toEqual(EVENTS);
  });

  it('a failed get_snapshot changes no store and subscribes nothing', async () => {
    const err = { kind: 'serviceUnreachable', message: 'ZeroTier service unreachable: not configured' };
    fake.fail('get_snapshot', err);
    await expect(core.loadSnapshot()).rejects.toStrictEqual(err);
    expect(get(core.status)).toBeNull();
    expect(get(core.conn)).toStrictEqual({ kind: 'notConfigured' });
    expect(get(core.loaded)).toBe(false);
    expect(listenNames).toEqual([]);
    fake.emit('status-changed', nodeStatus());
    expect(get(core.status)).toBeNull();
  });

  it('a failed subscription rejects after the stores were filled and is not retried', async () => {
    vi.resetModules();
    let calls = 0;
    vi.doMock('../../../src/core/bridge', async (importOriginal) => {
      const real = await importOriginal<typeof import('../../../src/core/bridge')>();
      return { ...real, listen: () => (calls++, Promise.reject('listen refused')) };
    });
    const c: Core = await import('../../../src/core');
    fake.respond('get_snapshot', snapshot({ lastOkMs: 5 }));
    await expect(c.loadSnapshot()).rejects.toBe('listen refused');
    expect(get(c.loaded)).toBe(true);
    expect(get(c.lastOkMs)).toBe(5);
    await c.loadSnapshot();
    expect(calls).toBe(1);
  });
});

describe('change events', () => {
  beforeEach(async () => {
    fake.respond('get_snapshot', snapshot({ lastOkMs: 1000, status: nodeStatus() }));
    await core.loadSnapshot();
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(1_800_000_000_000));
  });

  it.each([
    ['status-changed', 'status', nodeStatus({ online: false })],
    ['status-changed', 'status', null],
    ['networks-changed', 'networks', [network({ status: 'REQUESTING_CONFIGURATION' })]],
    ['peers-changed', 'peers', [peer(), peer({ address: 'beef' })]],
  ] as const)('%s sets %s and takes lastOkMs from the page clock (%#)', (event, store, payload) => {
    fake.emit(event, payload);
    expect(get(core[store] as Readable<unknown>)).toStrictEqual(payload);
    expect(get(core.lastOkMs)).toBe(1_800_000_000_000);
  });

  it('service-state-changed sets conn and leaves lastOkMs alone', () => {
    fake.emit('service-state-changed', { kind: 'authFailed' });
    expect(get(core.conn)).toStrictEqual({ kind: 'authFailed' });
    expect(get(core.lastOkMs)).toBe(1000);
  });
});

describe('bridge', () => {
  it('rejects with the ErrorPayload object, or with the refusal text itself', async () => {
    const payload = { kind: 'elevationDenied', message: 'the elevation prompt was dismissed' };
    fake.fail('service_ctl', payload);
    fake.refuseAlways('join_network', 'invalid args `nwid` for command `join_network`');
    await expect(core.serviceCtl('start')).rejects.toStrictEqual(payload);
    await expect(core.joinNetwork('x')).rejects.toBe('invalid args `nwid` for command `join_network`');
  });

  it('shows an error as its message, else as its text', () => {
    const cases: [unknown, string][] = [
      [{ kind: 'api', message: 'ZeroTier API error 404: not found' }, 'ZeroTier API error 404: not found'],
      ['missing required key nwid', 'missing required key nwid'],
      [{ kind: 'timeout' }, '[object Object]'],
      [new Error('channel closed'), 'channel closed'],
    ];
    for (const [e, want] of cases) expect(core.errorText(e)).toBe(want);
  });

  it('the wrappers send exactly their argument keys', async () => {
    const net = network();
    for (const cmd of fakeCommands) fake.respond(cmd, null);
    const calls: [() => Promise<unknown>, string, Record<string, unknown>][] = [
      [() => core.getSnapshot(), 'get_snapshot', {}],
      [() => core.joinNetwork(net.id), 'join_network', { nwid: net.id }],
      [() => core.leaveNetwork(net.id), 'leave_network', { nwid: net.id }],
      [() => core.setNetworkSetting(net.id, 'allowDNS', true), 'set_network_setting', { nwid: net.id, setting: 'allowDNS', value: true }],
      [() => core.serviceCtl('restart'), 'service_ctl', { action: 'restart' }],
      [() => core.wizardStatus(), 'wizard_status', {}],
      [() => core.bootstrapToken(), 'bootstrap_token', {}],
      [() => core.setPollIntervals(1, 2), 'set_poll_intervals', { visibleMs: 1, hiddenMs: 2 }],
      [() => core.getNodeSettings(), 'get_node_settings', {}],
      [() => core.applyNodeSettings({ primaryPort: 1 } as never), 'apply_node_settings', { settings: { primaryPort: 1 } }],
      [() => core.getLifecycleSettings(), 'get_lifecycle_settings', {}],
      [() => core.setLifecycleSettings({ startOnLogin: true, startHidden: false, showTray: true }), 'set_lifecycle_settings', { settings: { startOnLogin: true, startHidden: false, showTray: true } }],
      [() => core.trayHostAvailable(), 'tray_host_available', {}],
      [() => core.getNotificationPrefs(), 'get_notification_prefs', {}],
      [() => core.setNotificationPrefs({ enabled: false } as never), 'set_notification_prefs', { prefs: { enabled: false } }],
      [() => core.listMoons(), 'list_moons', {}],
      [() => core.orbitMoon('deadbeef00'), 'orbit_moon', { seed: 'deadbeef00' }],
      [() => core.deorbitMoon('00000000deadbeef00'), 'deorbit_moon', { worldId: '00000000deadbeef00' }],
    ];
    for (const [run, cmd, args] of calls) {
      await run();
      const inv = fake.calls[fake.calls.length - 1];
      expect([inv.cmd, inv.args]).toStrictEqual([cmd, args]);
    }
    expect(new Set(fake.names()).size).toBe(18);
    expect(fake.names()).not.toContain('set_poll_fast');
  });

  it('minimise and version go through the shell operations', async () => {
    await core.minimizeWindow();
    expect(fake.minimizeCount()).toBe(1);
    await expect(core.getAppVersion()).resolves.toBe('1.0.0');
  });

  it('fails cleanly without a native side', async () => {
    delete (window as { webkit?: unknown }).webkit;
    await expect(core.getSnapshot()).rejects.toBeTypeOf('string');
    await expect(core.getAppVersion()).rejects.toBeTypeOf('string');
    await expect(core.loadSnapshot()).rejects.toBeTypeOf('string');
  });
});

const fakeCommands = [
  'get_snapshot', 'join_network', 'leave_network', 'set_network_setting', 'service_ctl', 'wizard_status',
  'bootstrap_token', 'set_poll_intervals', 'get_node_settings', 'apply_node_settings', 'get_lifecycle_settings',
  'set_lifecycle_settings', 'tray_host_available', 'get_notification_prefs', 'set_notification_prefs',
  'list_moons', 'orbit_moon', 'deorbit_moon',
];
