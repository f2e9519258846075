// The live stores mirroring the native state. Svelte stores notify only when a value differs; every
// assignment of a record or list counts as a change.
import { derived, writable } from 'svelte/store';
import { loadUiSettings } from './settings';
import type { ConnState, Network, NodeStatus, PageId, Peer, Theme, ThemePref } from './types';

export const DARK_QUERY = '(prefers-color-scheme: dark)';

function mediaQuery(q: string): MediaQueryList | null {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
  return window.matchMedia(q);
}

export const status = writable<NodeStatus | null>(null);
export const networks = writable<Network[]>([]);
export const peers = writable<Peer[]>([]);
export const conn = writable<ConnState>({ kind: 'notConfigured' });
export const lastOkMs = writable<number | null>(null);
export const loaded = writable<boolean>(false);
export const page = writable<PageId>('dashboard');

export const themePref = writable<ThemePref>(loadUiSettings().theme);
export const systemDark = writable<Theme>(mediaQuery(DARK_QUERY)?.matches ? 'dark' : 'light');
export const resolvedTheme = derived<[typeof themePref, typeof systemDark], Theme>(
  [themePref, systemDark],
  ([pref, sys]) => (pref === 'system' ? sys : pref),
);

/** Lets the theme code listen to the colour-scheme query without knowing how it is looked up. */
export function darkQuery(): MediaQueryList | null {
  return mediaQuery(DARK_QUERY);
}
