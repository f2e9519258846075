// Keyboard and screen-reader help shared by every view: focus that never falls to the page body,
// answers brought into view, and one polite live region for short messages.
import { scrollParent } from '../views/scrollView.svelte';

/** Marks a place whose controls stand in for one another ("Leave network" and its question). */
export const FOCUS_HOME = 'data-focus-home';

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]';

function takesFocus(el: HTMLElement): boolean {
  return (
    el.isConnected &&
    el.tabIndex >= 0 &&
    !el.matches(':disabled') &&
    !el.closest('[inert], [aria-hidden="true"]') &&
    el.getClientRects().length > 0
  );
}

function nameOf(el: Element): string {
  return (el.getAttribute('aria-label') ?? el.textContent ?? '').trim();
}

/** In `home`, the control named like the one that left, else the first one that takes focus. */
function successor(home: HTMLElement, name: string): HTMLElement | null {
  const all = [...home.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(takesFocus);
  return all.find((el) => nameOf(el) === name) ?? all[0] ?? null;
}

/**
 * Keeps the keyboard focus off the page body. When the focused control is removed or disabled, the
 * focus moves within the nearest enclosing focus home: to the control of the same name, else to
 * the first one that can take it. While the home has none (every button is disabled during a
 * request), the home itself holds the focus and hands it on as soon as a control is usable again.
 * With no home left (the view or the screen was replaced), the screen's heading takes it. A focus
 * that the user or the page moved away on purpose (to nothing) is left alone.
 */
export function keepFocus(root: HTMLElement = document.body): () => void {
  let last: HTMLElement | null = null;
  let homes: HTMLElement[] = [];
  let hold: { home: HTMLElement; name: string; ownTabindex: boolean } | null = null;

  const release = () => {
    if (hold?.ownTabindex) hold.home.removeAttribute('tabindex');
    hold = null;
  };

  const moveTo = (el: HTMLElement, preventScroll = false) => {
    if (el.tabIndex < 0 && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
    el.focus({ preventScroll });
  };

  const recover = (name: string) => {
    const home = homes.find((h) => h.isConnected && root.contains(h));
    if (!home) {
      last = null;
      const heading = root.querySelector<HTMLElement>('h1');
      // The new screen starts at its top; the heading is focused where it stands.
      if (heading) moveTo(heading, true);
      return;
    }
    const next = successor(home, name);
    if (next) {
      next.focus();
      return;
    }
    const ownTabindex = !home.hasAttribute('tabindex');
    if (ownTabindex) home.setAttribute('tabindex', '-1');
    hold = { home, name, ownTabindex };
    home.focus();
  };

  const check = () => {
    const active = document.activeElement as HTMLElement | null;
    const onBody = active === null || active === document.body;
    if (hold) {
      const h = hold;
      if (active === h.home) {
        const next = successor(h.home, h.name);
        if (next) {
          release();
          next.focus();
        }
        return;
      }
      release();
      if (h.home.isConnected || !onBody) {
        // The user moved on.
        if (onBody) last = null;
        return;
      }
      recover(h.name);
      return;
    }
    if (!last || (!onBody && active !== last)) return;
    if (last.isConnected && !last.matches(':disabled')) {
      if (onBody) last = null;
      return;
    }
    recover(nameOf(last));
  };

  const onFocusIn = (e: FocusEvent) => {
    const t = e.target;
    if (!(t instanceof HTMLElement) || (hold && t === hold.home)) return;
    release();
    last = t;
    homes = [];
    for (let a = t.closest<HTMLElement>(`[${FOCUS_HOME}]`); a; a = a.parentElement?.closest<HTMLElement>(`[${FOCUS_HOME}]`) ?? null)
      homes.push(a);
  };
  const onFocusOut = () => queueMicrotask(check);

  root.addEventListener('focusin', onFocusIn);
  root.addEventListener('focusout', onFocusOut);
  const observer = new MutationObserver(check);
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
  return () => {
    root.removeEventListener('focusin', onFocusIn);
    root.removeEventListener('focusout', onFocusOut);
    observer.disconnect();
    release();
  };
}

/**
 * Brings an answer into view when it appears (an attachment): the question after "Apply", an error
 * under a form, an opened card. Only while the user acts in the same scrolling area, so a message
 * that a view shows on its own at creation does not move the page.
 */
export function reveal(el: HTMLElement): void {
  const scroller = scrollParent(el);
  const active = document.activeElement;
  if (!active || active === document.body || !scroller.contains(active)) return;
  requestAnimationFrame(() => {
    if (el.isConnected) el.scrollIntoView({ block: 'nearest' });
  });
}

let region: HTMLElement | null = null;

/**
 * The page's one polite live region; created once, before anything is said in it. Each message is
 * a line of its own in it: the web engine tells assistive technology about a line added to a live
 * region (a child added, with its text), but not about text changed in place.
 */
export function liveRegion(): HTMLElement {
  if (region?.isConnected) return region;
  region = document.createElement('div');
  region.className = 'sr-only';
  region.setAttribute('aria-live', 'polite');
  document.body.append(region);
  return region;
}

/**
 * How long a line stays in the live region: a screen reader still busy with earlier speech reads
 * it when its turn comes, so it must still be there then.
 */
export const SAID_MS = 10_000;
/** The most lines kept at once; the oldest goes first. */
export const SAID_KEPT = 6;

/**
 * Says a short text politely: a new line in the live region, so the same text twice is said twice
 * and a message that comes while another is being read waits its turn.
 */
export function say(text: string): void {
  const r = liveRegion();
  const line = document.createElement('div');
  line.textContent = text;
  r.append(line);
  while (r.childElementCount > SAID_KEPT) r.firstElementChild?.remove();
  setTimeout(() => line.remove(), SAID_MS);
}

/**
 * Announces an element's text when it appears and whenever it changes (an attachment): command
 * errors, the short confirmations ("Copied", "Orbited") and the service banner.
 */
export function announce(el: HTMLElement): () => void {
  let text = '';
  const speak = () => {
    const now = (el.textContent ?? '').trim().replace(/\s+/g, ' ');
    if (now !== '' && now !== text) say(now);
    text = now;
  };
  speak();
  const observer = new MutationObserver(speak);
  observer.observe(el, { subtree: true, childList: true, characterData: true });
  return () => observer.disconnect();
}
