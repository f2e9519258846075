import { darkQuery, resolvedTheme, systemDark, themePref } from './stores';
import { loadUiSettings, saveUiSettings } from './settings';
import type { ThemePref } from './types';

let bound = false;

/** Binds the theme to the document, once; later calls do nothing. */
export function initTheme(): void {
  if (bound) return;
  bound = true;
  resolvedTheme.subscribe((t) => {
    document.documentElement.setAttribute('data-theme', t);
  });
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
