import { configure } from '@testing-library/svelte';
import { afterEach } from 'vitest';

// A loaded machine (the whole suite runs in parallel under CTest) can be slow to render.
configure({ asyncUtilTimeout: 60_000 });

// Each test starts with an empty local storage, no theme attribute and no bridge.
afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  delete (window as { webkit?: unknown }).webkit;
});

// jsdom has no canvas; drawing code sees no 2D context unless a test provides one.
HTMLCanvasElement.prototype.getContext = (() => null) as never;
