// Follows the part of a list that the user can see: the scroll position of the list's scrolling
// ancestor, relative to the list's own top, and that ancestor's height.

/** The nearest ancestor that scrolls vertically; the document's scrolling element otherwise. */
export function scrollParent(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const oy = getComputedStyle(p).overflowY;
    if (oy === 'auto' || oy === 'scroll') return p;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

/** Without layout (no height known yet) the window assumes a tall screen. */
const FALLBACK_HEIGHT = 1600;

export class ScrollView {
  /** Scroll position within the list: how far the visible band's top lies below the list's top. */
  top = $state(0);
  height = $state(FALLBACK_HEIGHT);

  /** Starts following `list`; returns the function that stops. */
  follow(list: HTMLElement): () => void {
    const scroller = scrollParent(list);
    const measure = () => {
      const s = scroller.getBoundingClientRect();
      const l = list.getBoundingClientRect();
      // The visible band of the scroller, in the list's coordinates.
      const top = s.top - l.top;
      const h = scroller.clientHeight || FALLBACK_HEIGHT;
      if (top !== this.top) this.top = top;
      if (h !== this.height) this.height = h;
    };
    measure();
    const target: EventTarget = scroller === document.scrollingElement ? window : scroller;
    target.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    ro?.observe(scroller);
    return () => {
      target.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
      ro?.disconnect();
    };
  }
}
