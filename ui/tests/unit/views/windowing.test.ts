import { describe, expect, it } from 'vitest';
import { listHeight, listOffsets, listWindow } from '../../../src/views/windowing';

describe('list window', () => {
  // Ten cards of 50 px, 10 px apart: card i spans [60 i, 60 i + 50).
  const offsets = listOffsets(Array(10).fill(50), 10);

  it('sums heights and gaps, without a gap after the last card', () => {
    expect(offsets[3]).toBe(180);
    expect(listHeight(offsets, 10)).toBe(590);
    expect(listHeight(listOffsets([], 10), 10)).toBe(0);
  });

  it.each([
    // top, height, overscan -> start, end
    ['the top of the list', 0, 100, 0, 0, 2],
    ['a band inside a gap draws the card after it', 51, 8, 0, 1, 2],
    ['a band ending at a card top leaves that card out', 60, 60, 0, 1, 2],
    ['overscan widens both sides', 180, 60, 60, 2, 5],
    ['a band before the list', -300, 100, 0, 0, 1],
    ['a band past the end keeps the last card', 2000, 100, 0, 9, 10],
    ['a band covering everything', -10, 5000, 0, 0, 10],
  ])('%s', (_name, top, height, overscan, start, end) => {
    const w = listWindow(offsets, 10, top, height, overscan);
    expect([w.start, w.end]).toEqual([start, end]);
    // The padding and the drawn cards always add up to the whole list.
    const drawn = offsets[w.end] - offsets[w.start] - 10;
    expect(w.padTop + drawn + w.padBottom).toBe(listHeight(offsets, 10));
    expect(w.padTop).toBe(offsets[w.start]);
  });

  it('places cards of mixed heights, and 10,000 of them', () => {
    const mixed = listOffsets([50, 70, 300, 50], 10);
    expect([...mixed]).toEqual([0, 60, 140, 450, 510]);
    expect(listWindow(mixed, 10, 200, 10, 0)).toEqual({ start: 2, end: 3, padTop: 140, padBottom: 60 });
    const many = listOffsets(Array(10_000).fill(58), 10);
    const w = listWindow(many, 10, 68 * 5000, 640, 0);
    expect(w.start).toBe(5000);
    expect(w.end - w.start).toBe(10);
  });
});
