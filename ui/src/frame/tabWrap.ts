// The Tab key goes round the page: after the last control it comes to the first, and Shift+Tab
// before the first to the last, instead of leaving the page for the web view's own empty stop.

const CANDIDATES = 'button, a[href], input, select, textarea, [tabindex]';

function inTabOrder(el: HTMLElement): boolean {
  return (
    el.tabIndex >= 0 &&
    !el.matches(':disabled') &&
    !el.closest('[inert], [aria-hidden="true"]') &&
    el.getClientRects().length > 0 &&
    getComputedStyle(el).visibility === 'visible'
  );
}

/** Starts the wrap on the document; returns the function that stops it. */
export function wrapTab(): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    const from = document.activeElement;
    // From the body the engine itself starts at the first or the last control.
    if (!from || from === document.body) return;
    const side = e.shiftKey ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
    const all = [...document.querySelectorAll<HTMLElement>(CANDIDATES)].filter(inTabOrder);
    if (all.some((el) => el !== from && from.compareDocumentPosition(el) & side)) return;
    e.preventDefault();
    // With every control disabled (a request running) the focus stays where it is held.
    if (all.length > 0) (e.shiftKey ? all[all.length - 1] : all[0]).focus();
  };
  document.addEventListener('keydown', onKey);
  return () => document.removeEventListener('keydown', onKey);
}
