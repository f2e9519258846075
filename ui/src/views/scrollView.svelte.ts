// Follows the part of a list that the user can see: the scroll position of the list's scrolling
// ancestor, relative to the list's own top, and that ancestor's height.
import { listOffsets, listWindow, uniformWindow, type ListWindow } from './windowing';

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
  /**
   * Until the list is measured (after its first drawing), the window's height: the visible band is
   * never taller, and a first drawing for a band much taller than it is would build cards only to
   * remove them again once measured.
   */
  height = $state((typeof window !== 'undefined' && window.innerHeight) || FALLBACK_HEIGHT);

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

/** What a drawn card is, for its height: open, closed with a second head line ("root"), or closed. */
export type CardKind = 'open' | 'root' | 'closed';

function kindOfElement(el: Element): CardKind {
  if (el.classList.contains('open')) return 'open';
  return el.classList.contains('root') ? 'root' : 'closed';
}

/**
 * The drawing window of a card list whose closed cards share a height per kind. The heights come
 * from a resize observer on the drawn cards, which reports after layout and only on a change, so an
 * update never forces a layout of its own.
 */
export class CardWindow {
  readonly view = new ScrollView();
  heights: Record<CardKind, number>;
  private observer: ResizeObserver | null = null;
  private observed = new Set<Element>();

  /**
   * `remembered` holds the heights last measured by an earlier window of the same list (it is
   * updated as cards are measured), so a list drawn again starts from the heights it will have
   * instead of re-placing its cards after the first layout.
   */
  constructor(
    readonly gap: number,
    readonly overscan = 600,
    private readonly remembered?: Record<CardKind, number>,
  ) {
    this.heights = $state({ open: 260, root: 77, closed: 60, ...remembered });
  }

  /** Offsets of items of the given kinds (see `windowing.listOffsets`). */
  offsets(kinds: readonly CardKind[]): Float64Array {
    const h = this.heights;
    return listOffsets(
      kinds.map((k) => h[k]),
      this.gap,
    );
  }

  /** The window at the current scroll position over items placed at `offsets`. */
  windowAt(offsets: Float64Array): ListWindow {
    return listWindow(offsets, this.gap, this.view.top, this.view.height, this.overscan);
  }

  /** Window over items of the given kinds. */
  window(kinds: readonly CardKind[]): ListWindow {
    return this.windowAt(this.offsets(kinds));
  }

  /** Starts following the list element and measuring its cards; returns the function that stops. */
  follow(list: HTMLElement): () => void {
    const stop = this.view.follow(list);
    if (typeof ResizeObserver === 'function') {
      this.observer = new ResizeObserver((entries) => {
        for (const e of entries) {
          const size = e.borderBoxSize?.[0]?.blockSize ?? 0;
          if (size <= 0 || !e.target.isConnected) continue;
          const k = kindOfElement(e.target);
          if (this.heights[k] !== size) this.heights[k] = size;
          if (this.remembered) this.remembered[k] = size;
        }
      });
    }
    return () => {
      stop();
      this.observer?.disconnect();
      this.observer = null;
      this.observed.clear();
    };
  }

  /** Measures the cards now in the list (call after each drawing). */
  track(list: HTMLElement): void {
    const ro = this.observer;
    if (!ro) return;
    const now = new Set<Element>(list.children);
    for (const el of this.observed) if (!now.has(el)) ro.unobserve(el);
    for (const el of now) if (!this.observed.has(el)) ro.observe(el);
    this.observed = now;
  }
}

/**
 * The drawing window of a table body whose rows share one height (no cell wraps). The height is
 * measured from the drawn rows whenever the body's size changes, after layout.
 */
export class RowWindow {
  readonly view = new ScrollView();
  /** Distance from one row's top to the next one's. */
  pitch = $state(37);

  constructor(
    /** The selector of the body's measured rows. */
    readonly rowSelector: string,
    readonly overscan = 600,
  ) {}

  window(n: number): ListWindow {
    return uniformWindow(n, this.pitch, this.view.top, this.view.height, this.overscan);
  }

  /** Starts following the table body; returns the function that stops. */
  follow(body: HTMLElement): () => void {
    const stop = this.view.follow(body);
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.measure(body)) : null;
    ro?.observe(body);
    return () => {
      stop();
      ro?.disconnect();
    };
  }

  private measure(body: HTMLElement): void {
    const rows = body.querySelectorAll(this.rowSelector);
    if (rows.length < 2) return;
    const first = rows[0].getBoundingClientRect();
    const last = rows[rows.length - 1].getBoundingClientRect();
    const pitch = (last.top - first.top) / (rows.length - 1);
    if (pitch > 0 && Math.abs(pitch - this.pitch) > 0.01) this.pitch = pitch;
  }
}
