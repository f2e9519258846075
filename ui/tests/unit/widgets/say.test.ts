import { afterEach, describe, expect, it, vi } from 'vitest';
import { announce, liveRegion, SAID_KEPT, SAID_MS, say } from '../../../src/widgets/a11y';

const lines = () => [...liveRegion().children].map((c) => c.textContent);

afterEach(() => {
  liveRegion().replaceChildren();
  vi.useRealTimers();
});

describe('the live region', () => {
  it('adds a line per message, keeps each for a while and only the latest few', () => {
    vi.useFakeTimers();
    say('Copied');
    say('Copied');
    vi.advanceTimersByTime(SAID_MS / 2);
    say('request timed out');
    // The same text twice is two lines; a message that comes later waits its turn after them.
    expect(lines()).toEqual(['Copied', 'Copied', 'request timed out']);
    vi.advanceTimersByTime(SAID_MS / 2);
    expect(lines()).toEqual(['request timed out']);
    for (let i = 0; i < SAID_KEPT + 2; i++) say(`m${i}`);
    expect(lines()).toHaveLength(SAID_KEPT);
    expect(lines().at(-1)).toBe(`m${SAID_KEPT + 1}`);
    expect(liveRegion().getAttribute('aria-live')).toBe('polite');
    expect(liveRegion().hasAttribute('aria-atomic')).toBe(false);
  });

  it('announces an element when it appears and when its text changes, not when it stays the same', async () => {
    const el = document.createElement('div');
    el.textContent = 'elevation failed: no';
    document.body.append(el);
    const stop = announce(el);
    el.textContent = 'elevation failed: no';
    await Promise.resolve();
    el.textContent = 'request timed out';
    await Promise.resolve();
    stop();
    el.textContent = 'after';
    await Promise.resolve();
    expect(lines()).toEqual(['elevation failed: no', 'request timed out']);
    el.remove();
  });
});
