// Windowed drawing of long card lists: only the cards near the visible part of the scrolling area
// are in the document, the others are stood in for by padding of their summed heights. Heights
// come from a few measured kinds of card (closed cards of one kind are all alike), so the offsets
// of 10,000 cards are one pass of additions and the window one binary search.

/** Offsets of each item's top from the list's top, items `gap` apart; one entry more for the end. */
export function listOffsets(heights: readonly number[], gap: number): Float64Array {
  const out = new Float64Array(heights.length + 1);
  let y = 0;
  for (let i = 0; i < heights.length; i++) {
    out[i] = y;
    y += heights[i] + gap;
  }
  out[heights.length] = y;
  return out;
}

/** The list's full height: the offset of its end without the gap after the last item. */
export function listHeight(offsets: Float64Array, gap: number): number {
  const n = offsets.length - 1;
  return n === 0 ? 0 : offsets[n] - gap;
}

/** First index whose item ends below y (its bottom edge, gap excluded, is past y). */
function firstEndingAfter(offsets: Float64Array, gap: number, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] - gap > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** First index whose item starts at or below y. */
function firstStartingAt(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] >= y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

export interface ListWindow {
  /** Index of the first item drawn. */
  start: number;
  /** One past the last item drawn. */
  end: number;
  /** Space above the first drawn item and below the last one. */
  padTop: number;
  padBottom: number;
}

/**
 * The items that touch the band from `top` to `top + height` (list coordinates), widened by
 * `overscan` on both sides, and the padding that stands in for the others.
 */
export function listWindow(
  offsets: Float64Array,
  gap: number,
  top: number,
  height: number,
  overscan: number,
): ListWindow {
  const n = offsets.length - 1;
  if (n === 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 };
  const start = Math.min(firstEndingAfter(offsets, gap, top - overscan), n - 1);
  const end = Math.max(start + 1, firstStartingAt(offsets, top + height + overscan));
  return {
    start,
    end,
    padTop: offsets[start],
    padBottom: end >= n ? 0 : listHeight(offsets, gap) - offsets[end] + gap,
  };
}

/**
 * The same window over `n` items of one height `pitch` placed edge to edge (table rows): the
 * items that touch the band from `top` to `top + height`, widened by `overscan` on both sides.
 */
export function uniformWindow(n: number, pitch: number, top: number, height: number, overscan: number): ListWindow {
  if (n === 0 || pitch <= 0) return { start: 0, end: n, padTop: 0, padBottom: 0 };
  const start = Math.min(Math.max(0, Math.floor((top - overscan) / pitch)), n - 1);
  const end = Math.min(n, Math.max(start + 1, Math.ceil((top + height + overscan) / pitch)));
  return { start, end, padTop: start * pitch, padBottom: (n - end) * pitch };
}
