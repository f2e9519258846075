import { describe, expect, it } from 'vitest';
import { listHeight, listOffsets, listWindow, uniformWindow } from '../../../src/views/windowing';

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

describe('row window', () => {
  // 100 rows of 40 px: row i spans [40 i, 40 i + 40); the padding always makes up the other rows.
  it.each([
    ['the top', 0, 200, 0, { start: 0, end: 5, padTop: 0, padBottom: 3800 }],
    ['a band inside rows 10 to 14', 410, 180, 0, { start: 10, end: 15, padTop: 400, padBottom: 3400 }],
    ['the band widened by overscan', 400, 200, 80, { start: 8, end: 17, padTop: 320, padBottom: 3320 }],
    ['a band above the list (scrolled to a later table)', -900, 300, 0, { start: 0, end: 1, padTop: 0, padBottom: 3960 }],
    ['a band past the end', 9000, 300, 0, { start: 99, end: 100, padTop: 3960, padBottom: 0 }],
  ])('%s', (_, top, height, overscan, expected) => {
    expect(uniformWindow(100, 40, top, height, overscan)).toEqual(expected);
  });

  it('an empty list draws nothing and pads nothing', () => {
    expect(uniformWindow(0, 40, 0, 500, 100)).toEqual({ start: 0, end: 0, padTop: 0, padBottom: 0 });
  });
});
