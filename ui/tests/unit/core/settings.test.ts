import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../fakeBridge';

const KEY = 'quellmar.settings.v1';

async function freshCore() {
  vi.resetModules();
  return import('../../../src/core');
}

describe('loadUiSettings', () => {
  const cases: [string, string | null, object][] = [
    ['nothing stored', null, { visibleMs: 2000, hiddenMs: 15000, theme: 'system' }],
    ['empty text', '', { visibleMs: 2000, hiddenMs: 15000, theme: 'system' }],
    ['not JSON', '{visibleMs:', { visibleMs: 2000, hiddenMs: 15000, theme: 'system' }],
    ['JSON null', 'null', { visibleMs: 2000, hiddenMs: 15000, theme: 'system' }],
    ['a number', '42', { visibleMs: 2000, hiddenMs: 15000, theme: 'system' }],
    ['string interval, theme in other case', '{"visibleMs":"3000","theme":"Dark"}', { visibleMs: 2000, hiddenMs: 15000, theme: 'system' }],
    ['only hiddenMs', '{"hiddenMs":1000}', { visibleMs: 2000, hiddenMs: 1000, theme: 'system' }],
    ['negative, fractional and zero pass', '{"visibleMs":-5,"hiddenMs":2.5,"theme":"light"}', { visibleMs: -5, hiddenMs: 2.5, theme: 'light' }],
    ['zero interval, dark', '{"visibleMs":0,"hiddenMs":15000,"theme":"dark"}', { visibleMs: 0, hiddenMs: 15000, theme: 'dark' }],
    ['extra keys dropped', '{"visibleMs":3000,"hiddenMs":20000,"theme":"system","x":1}', { visibleMs: 3000, hiddenMs: 20000, theme: 'system' }],
    ['null fields', '{"visibleMs":null,"hiddenMs":null,"theme":null}', { visibleMs: 2000, hiddenMs: 15000, theme: 'system' }],
  ];
  it.each(cases)('%s', async (_name, stored, want) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    const core = await freshCore();
    const got = core.loadUiSettings();
    expect(got).toStrictEqual(want);
    expect(Object.keys(got)).toEqual(['visibleMs', 'hiddenMs', 'theme']);
  });

  it('returns a fresh copy of the defaults each time', async () => {
    const core = await freshCore();
    const a = core.loadUiSettings();
    a.visibleMs = 1;
    expect(core.loadUiSettings().visibleMs).toBe(2000);
  });

  it('saveUiSettings writes exactly the three keys in order', async () => {
    const core = await freshCore();
    core.saveUiSettings({ theme: 'dark', hiddenMs: 9000, visibleMs: 1000, extra: 1 } as never);
    expect(localStorage.getItem(KEY)).toBe('{"visibleMs":1000,"hiddenMs":9000,"theme":"dark"}');
  });
});

describe('theme', () => {
  afterEach(() => {
    delete (window as { matchMedia?: unknown }).matchMedia;
  });

  // A colour-scheme query whose answer the test can flip.
  function fakeDarkQuery(dark: boolean) {
    const listeners: ((e: { matches: boolean }) => void)[] = [];
    const mq = {
      get matches() {
        return dark;
      },
      media: '(prefers-color-scheme: dark)',
      addEventListener: (_t: string, fn: (e: { matches: boolean }) => void) => listeners.push(fn),
      removeEventListener: () => {},
    };
    window.matchMedia = vi.fn(() => mq) as never;
    return {
      flip(next: boolean) {
        dark = next;
        for (const l of listeners) l({ matches: next });
      },
    };
  }

  it('first start stores the validated defaults and marks the document', async () => {
    const core = await freshCore();
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    core.initTheme();
    expect(localStorage.getItem(KEY)).toBe('{"visibleMs":2000,"hiddenMs":15000,"theme":"system"}');
    // No media-query facility: the system counts as light.
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });

  it('rewrites broken stored settings in validated form, keeping valid fields', async () => {
    localStorage.setItem(KEY, '{"visibleMs":"3000","hiddenMs":1000,"theme":"Dark","x":true}');
    const core = await freshCore();
    core.initTheme();
    expect(localStorage.getItem(KEY)).toBe('{"visibleMs":2000,"hiddenMs":1000,"theme":"system"}');
  });

  it('follows the desktop only while the preference is "system", without rewriting storage', async () => {
    const desk = fakeDarkQuery(true);
    const core = await freshCore();
    core.initTheme();
    const root = document.documentElement;
    expect(root.getAttribute('data-theme')).toBe('dark');
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    desk.flip(false);
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(setItem).not.toHaveBeenCalled();

    core.setThemePref('dark');
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(JSON.parse(localStorage.getItem(KEY)!).theme).toBe('dark');
    desk.flip(true);
    desk.flip(false);
    expect(root.getAttribute('data-theme')).toBe('dark');
    setItem.mockRestore();
  });

  it('setting the preference it already has writes nothing; a second initTheme binds nothing more', async () => {
    localStorage.setItem(KEY, '{"visibleMs":2000,"hiddenMs":15000,"theme":"light"}');
    const core = await freshCore();
    core.initTheme();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    core.initTheme();
    core.setThemePref('light');
    expect(setItem).not.toHaveBeenCalled();
    core.setThemePref('dark');
    expect(setItem).toHaveBeenCalledTimes(1);
    setItem.mockRestore();
  });

  it('the stored theme is read once, at script start', async () => {
    localStorage.setItem(KEY, '{"visibleMs":2000,"hiddenMs":15000,"theme":"dark"}');
    const core = await freshCore();
    localStorage.setItem(KEY, '{"visibleMs":2000,"hiddenMs":15000,"theme":"light"}');
    let pref = '';
    core.themePref.subscribe((v) => (pref = v))();
    expect(pref).toBe('dark');
  });
});

describe('applyPollIntervals', () => {
  it('sends both intervals and resolves when the command answers', async () => {
    const core = await freshCore();
    const fake = installFakeBridge(window);
    let done = false;
    const p = core.applyPollIntervals({ visibleMs: 3000, hiddenMs: 1000, theme: 'system' }).then(() => (done = true));
    const inv = await fake.next('set_poll_intervals');
    expect(inv.args).toStrictEqual({ visibleMs: 3000, hiddenMs: 1000 });
    await Promise.resolve();
    expect(done).toBe(false);
    inv.resolve(null);
    await p;
    expect(done).toBe(true);
  });
});
