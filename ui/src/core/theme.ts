import { darkQuery, resolvedTheme, systemDark, themePref } from './stores';
import { loadUiSettings, saveUiSettings } from './settings';
import type { ThemePref } from './types';

let bound = false;

/** How long the page's colours take to fade into the other palette. */
export const THEME_FADE_MS = 350;
let fadeTimer: ReturnType<typeof setTimeout> | undefined;

/**
 * Sets the palette. A change of palette (not the first one) marks the root element "theme-fade"
 * for the fade's length, so every surface fades its colours, not only the body under them.
 */
function applyTheme(root: HTMLElement, t: string): void {
  const before = root.getAttribute('data-theme');
  if (before !== null && before !== t) {
    root.classList.add('theme-fade');
    clearTimeout(fadeTimer);
    fadeTimer = setTimeout(() => root.classList.remove('theme-fade'), THEME_FADE_MS);
  }
  root.setAttribute('data-theme', t);
}

/** Binds the theme to the document, once; later calls do nothing. */
export function initTheme(): void {
  if (bound) return;
  bound = true;
  resolvedTheme.subscribe((t) => applyTheme(document.documentElement, t));
  themePref.subscribe((theme) => {
    saveUiSettings({ ...loadUiSettings(), theme });
  });
  const mq = darkQuery();
  if (mq) {
    const onChange = (e: MediaQueryListEvent | MediaQueryList) => {
      systemDark.set(e.matches ? 'dark' : 'light');
    };
    if (typeof mq.addEventListener === 'function') mq.addEventListener('change', onChange);
    else mq.addListener?.(onChange);
  }
}

export function setThemePref(pref: ThemePref): void {
  themePref.set(pref);
}
