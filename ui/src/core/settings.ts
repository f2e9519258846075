// Interface settings kept in the web view's local storage. The native side never sees them; it
// learns the intervals only through set_poll_intervals.
import { setPollIntervals } from './commands';
import type { ThemePref, UiSettings } from './types';

export const SETTINGS_KEY = 'quellmar.settings.v1';

export const DEFAULT_SETTINGS: Readonly<UiSettings> = Object.freeze({
  visibleMs: 2000,
  hiddenMs: 15000,
  theme: 'system',
});

const THEMES: readonly string[] = ['light', 'dark', 'system'];

function defaults(): UiSettings {
  return { ...DEFAULT_SETTINGS };
}

function readStored(): string | null {
  try {
    return globalThis.localStorage?.getItem(SETTINGS_KEY) ?? null;
  } catch {
    return null;
  }
}

/** The stored settings, field by field validated; anything unreadable gives the defaults. */
export function loadUiSettings(): UiSettings {
  const text = readStored();
  if (!text) return defaults();
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return defaults();
  }
  if (typeof raw !== 'object' || raw === null) return defaults();
  const o = raw as Record<string, unknown>;
  return {
    visibleMs: typeof o.visibleMs === 'number' ? o.visibleMs : DEFAULT_SETTINGS.visibleMs,
    hiddenMs: typeof o.hiddenMs === 'number' ? o.hiddenMs : DEFAULT_SETTINGS.hiddenMs,
    theme:
      typeof o.theme === 'string' && THEMES.includes(o.theme)
        ? (o.theme as ThemePref)
        : DEFAULT_SETTINGS.theme,
  };
}

/** Writes the whole object, always with exactly the three keys in this order. */
export function saveUiSettings(s: UiSettings): void {
  const whole: UiSettings = { visibleMs: s.visibleMs, hiddenMs: s.hiddenMs, theme: s.theme };
  localStorage.setItem(SETTINGS_KEY, JSON.stringify(whole));
}

/** Sends the two poll intervals; resolves when the command has answered. */
export async function applyPollIntervals(s: UiSettings): Promise<void> {
  await setPollIntervals(s.visibleMs, s.hiddenMs);
}
