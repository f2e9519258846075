import { configure } from '@testing-library/svelte';
import { afterEach } from 'vitest';

// A loaded machine (the whole suite runs in parallel under CTest) can be slow to render.
configure({ asyncUtilTimeout: 60_000 });
// Text queries look for what the page shows: the lines said in the screen-reader-only live region
// (a copy of a shown message) are not among it.
configure({ defaultIgnore: 'script, style, .sr-only[aria-live] *' });

// Each test starts with an empty local storage, no theme attribute, no bridge and nothing said in
// the live region (whose lines outlast a test).
afterEach(() => {
  localStorage.clear();
  document.querySelector('.sr-only[aria-live]')?.replaceChildren();
  document.documentElement.removeAttribute('data-theme');
  delete (window as { webkit?: unknown }).webkit;
});

// jsdom has no canvas; drawing code sees no 2D context unless a test provides one.
HTMLCanvasElement.prototype.getContext = (() => null) as never;
