import { describe, expect, it } from 'vitest';
import { isChanged, isValid, portFromInput, portToInput } from '../../../src/views/advanced';
import { isValidSeed, orbitTimeText } from '../../../src/views/moons';
import { HIDDEN, VISIBLE, clamp, formatHidden, formatVisible } from '../../../src/views/settings';
import { nodeSettings } from './builders';

describe('moon seed and time', () => {
  it.each([
    ['deadbeef00', true],
    ['  DEADbeef00\t', true],
    ['deadbeef0', false],
    ['deadbeef000', false],
    ['00000000deadbeef00', false], // a 16-digit world id does not orbit
    ['deadbeefxx', false],
    ['dead beef0', false],
    ['', false],
  ])('%j -> %s', (seed, ok) => {
    expect(isValidSeed(seed)).toBe(ok);
  });

  it('shows a dash for a missing time and the local date otherwise', () => {
    expect(orbitTimeText(0)).toBe('—');
    const ms = Date.UTC(2026, 11, 16, 7, 7, 32);
    expect(orbitTimeText(ms)).toBe(new Date(ms).toLocaleString());
  });
});

describe('node settings form', () => {
  const base = nodeSettings();

  it('changed compares field values, so undoing an edit is unchanged', () => {
    expect(isChanged(null, base)).toBe(false);
    expect(isChanged({ ...base }, base)).toBe(false);
    expect(isChanged({ ...base, forceTcpRelay: true }, base)).toBe(true);
    expect(isChanged({ ...base, forceTcpRelay: false }, base)).toBe(false);
  });

  it.each([
    [{}, true],
    [{ primaryPort: 1 }, true],
    [{ primaryPort: 65535 }, true],
    [{ primaryPort: 0 }, false],
    [{ primaryPort: 65536 }, false],
    [{ primaryPort: 12.5 }, false],
    [{ primaryPort: -5 }, false],
    [{ secondaryEnabled: true, secondaryPort: 0 }, true],
    [{ secondaryEnabled: true, secondaryPort: 29993 }, true],
    [{ secondaryEnabled: true, secondaryPort: 70000 }, false],
    [{ secondaryEnabled: true, secondaryPort: 1.5 }, false],
    [{ secondaryEnabled: false, secondaryPort: 70000 }, true], // not examined while off
  ])('%j valid=%s', (over, ok) => {
    expect(isValid(nodeSettings(over))).toBe(ok);
  });

  it('port fields map empty text to 0 and back', () => {
    expect(portFromInput('')).toBe(0);
    expect(portFromInput('9993')).toBe(9993);
    expect(portFromInput('12.5')).toBe(12.5);
    expect(portFromInput('70000')).toBe(70000);
    expect(portToInput(0)).toBe('');
    expect(portToInput(9993)).toBe('9993');
  });
});

describe('cadence steppers', () => {
  it.each([
    [2000, '2.0 s'],
    [1000, '1.0 s'],
    [60000, '60.0 s'],
    [2500, '2.5 s'],
    [500, '0.5 s'],
  ])('visible %d ms -> %s', (ms, text) => {
    expect(formatVisible(ms)).toBe(text);
  });

  it.each([
    [15000, '15 s'],
    [5000, '5 s'],
    [300000, '300 s'],
    [15500, '16 s'],
    [15499, '15 s'],
  ])('hidden %d ms -> %s', (ms, text) => {
    expect(formatHidden(ms)).toBe(text);
  });

  it('bounds match the native clamp', () => {
    expect([VISIBLE.min, VISIBLE.max, VISIBLE.step]).toEqual([1000, 60000, 500]);
    expect([HIDDEN.min, HIDDEN.max, HIDDEN.step]).toEqual([5000, 300000, 1000]);
    expect(clamp(500, VISIBLE.min, VISIBLE.max)).toBe(1000);
    expect(clamp(400000, HIDDEN.min, HIDDEN.max)).toBe(300000);
  });
});
