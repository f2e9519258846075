import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../fakeBridge';
import { report, snapshot } from '../../fixtures';

const KEY = 'quellmar.settings.v1';
const WAIT = { timeout: 5000 };
let fake: FakeBridge;

async function start() {
  vi.resetModules();
  document.body.innerHTML = '<div id="app"></div>';
  await import('../../../src/main');
}

beforeEach(() => {
  fake = installFakeBridge(window);
});

afterEach(() => {
  document.body.innerHTML = '';
});

describe('script start', () => {
  it('sends the stored intervals before loading the snapshot, then rewrites the settings', async () => {
    await start();
    await vi.waitFor(() => expect(fake.names()).toContain('get_snapshot'), WAIT);
    const names = fake.names();
    expect(names[0]).toBe('set_poll_intervals');
    expect(names.indexOf('set_poll_intervals')).toBeLessThan(names.indexOf('get_snapshot'));
    expect(fake.callsOf('set_poll_intervals')).toHaveLength(1);
    expect(fake.calls[0].args).toStrictEqual({ visibleMs: 2000, hiddenMs: 15000 });
    expect(localStorage.getItem(KEY)).toBe('{"visibleMs":2000,"hiddenMs":15000,"theme":"system"}');
  });

  it('sends stored values unchanged and ignores a refusal', async () => {
    localStorage.setItem(KEY, '{"visibleMs":-1.5,"hiddenMs":1000}');
    fake.refuseAlways('set_poll_intervals', 'invalid args `visibleMs` for command `set_poll_intervals`');
    fake.respond('get_snapshot', snapshot());
    await start();
    await vi.waitFor(() => expect(document.body.textContent).toContain('Dashboard'), WAIT);
    expect(fake.calls[0].args).toStrictEqual({ visibleMs: -1.5, hiddenMs: 1000 });
    expect(document.body.textContent).not.toContain('invalid args');
  });

  it('shows the wizard first, and keeps it when the first load fails', async () => {
    await start();
    // Nothing answered yet: conn is still notConfigured.
    await vi.waitFor(() => expect(document.body.textContent).toContain('Checking your system…'), WAIT);
    expect(document.querySelector('nav')).toBeNull();
    fake.rejectNext('get_snapshot', { kind: 'serviceUnreachable', message: 'not configured' });
    fake.resolveNext('set_poll_intervals', null);
    await vi.waitFor(() => expect(fake.callsOf('wizard_status')).toHaveLength(1), WAIT);
    // The failed load is not shown as an error.
    expect(document.body.textContent).not.toContain('not configured');
  });

  it('a first load that succeeds with a healthy connection shows the frame', async () => {
    fake.respond('get_snapshot', snapshot());
    fake.respond('set_poll_intervals', null);
    fake.respond('wizard_status', report());
    await start();
    await vi.waitFor(() => expect(document.querySelector('nav')).not.toBeNull(), WAIT);
    expect(document.querySelector('[aria-current="page"]')?.textContent).toContain('Dashboard');
  });
});
