// The interface core: command wrappers, live stores, snapshot loading, settings and theme.
export * from './types';
export * from './commands';
export * from './stores';
export { errorText } from './errors';
export { loadSnapshot } from './snapshot';
export { DEFAULT_SETTINGS, SETTINGS_KEY, applyPollIntervals, loadUiSettings, saveUiSettings } from './settings';
export { initTheme, setThemePref } from './theme';
export { getAppVersion, minimizeWindow } from './bridge';
