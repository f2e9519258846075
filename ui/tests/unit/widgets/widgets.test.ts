import { fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import Beacon from '../../../src/widgets/Beacon.svelte';
import FilterBar from '../../../src/widgets/FilterBar.svelte';
import KelmCard from '../../../src/widgets/KelmCard.svelte';
import LatencyBar from '../../../src/widgets/LatencyBar.svelte';
import RoleBadge from '../../../src/widgets/RoleBadge.svelte';
import SegmentedControl from '../../../src/widgets/SegmentedControl.svelte';
import Stepper from '../../../src/widgets/Stepper.svelte';
import Switch from '../../../src/widgets/Switch.svelte';
import Tile from '../../../src/widgets/Tile.svelte';
import { copyToClipboard } from '../../../src/widgets/clipboard';
import { BEAT_PROGRESS, GROW_MS } from '../../../src/widgets/pulseClock';

describe('LatencyBar', () => {
  it.each([
    // latency, direct, colour, width %, text
    [-1, true, 'faint', 8, '—'],
    [59, true, 'online', 100 - 59 / 2.4, '59 ms'],
    [60, true, 'degraded', 75, '60 ms'],
    [120, true, 'alert', 50, '120 ms'],
    [30, false, 'alert', 87.5, '—'],
    [1000, true, 'alert', 8, '1000 ms'],
    [0, true, 'online', 100, '0 ms'],
  ])('latency %d direct %s', (latency, direct, colour, width, text) => {
    const { container } = render(LatencyBar, { latency, direct });
    const fill = container.querySelector<HTMLElement>('.fill')!;
    expect(fill.style.background).toBe(`var(--${colour})`);
    expect(parseFloat(fill.style.width)).toBeCloseTo(width, 5);
    expect(container.textContent?.trim()).toBe(text);
  });
});

describe('Stepper', () => {
  const base = { min: 0, max: 60, step: 10, label: 'interval', format: (v: number) => `${v} s` };

  it.each([
    // value, button, reported
    [55, 'Increase interval', 60],
    [5, 'Decrease interval', 0],
    [30, 'Increase interval', 40],
    [30, 'Decrease interval', 20],
  ])('from %d, %s reports %d', async (value, button, reported) => {
    const onchange = vi.fn();
    render(Stepper, { ...base, value, onchange });
    await fireEvent.click(screen.getByRole('button', { name: button }));
    expect(onchange).toHaveBeenCalledWith(reported);
  });

  it.each([
    [0, true, false],
    [-3, true, false],
    [60, false, true],
    [30, false, false],
  ])('at %d: minus disabled %s, plus disabled %s; a disabled one reports nothing and keeps the focus', async (value, minus, plus) => {
    const onchange = vi.fn();
    render(Stepper, { ...base, value, onchange });
    for (const [name, off] of [
      ['Decrease interval', minus],
      ['Increase interval', plus],
    ] as const) {
      const b = screen.getByRole('button', { name }) as HTMLButtonElement;
      expect(b.getAttribute('aria-disabled')).toBe(String(off));
      expect(b.disabled).toBe(false);
      b.focus();
      await fireEvent.click(b);
      expect(onchange).toHaveBeenCalledTimes(off ? 0 : 1);
      expect(document.activeElement).toBe(b);
      onchange.mockClear();
    }
  });

  it('shows the formatted value and keeps it until the owner changes it', async () => {
    const onchange = vi.fn();
    const { container } = render(Stepper, { ...base, value: 20, onchange });
    await fireEvent.click(screen.getByRole('button', { name: 'Increase interval' }));
    expect(container.querySelector('.value')?.textContent).toBe('20 s');
    expect(screen.getByRole('button', { name: 'Decrease interval' }).textContent).toBe('–');
  });
});

describe('Switch', () => {
  it('exposes its state and reports click, Space and Enter', async () => {
    const onchange = vi.fn();
    render(Switch, { checked: true, label: 'Allow DNS', onchange });
    const sw = screen.getByRole('switch', { name: 'Allow DNS' });
    expect(sw.getAttribute('aria-checked')).toBe('true');
    expect(sw.tabIndex).toBe(0);
    await fireEvent.click(sw);
    const space = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    sw.dispatchEvent(space);
    expect(space.defaultPrevented).toBe(true);
    await fireEvent.keyDown(sw, { key: 'Enter' });
    await fireEvent.keyDown(sw, { key: 'a' });
    await fireEvent.keyDown(sw, { key: 'ArrowRight' });
    expect(onchange).toHaveBeenCalledTimes(3);
    expect(onchange.mock.calls.every((c) => c.length === 0)).toBe(true);
    // The owner did not flip the value: the switch stays as it was.
    expect(sw.getAttribute('aria-checked')).toBe('true');
  });

  it('when disabled ignores click, Space and Enter and leaves the tab order', async () => {
    const onchange = vi.fn();
    render(Switch, { checked: false, label: 'Allow DNS', disabled: true, onchange });
    const sw = screen.getByRole('switch', { name: 'Allow DNS' });
    await fireEvent.click(sw);
    await fireEvent.keyDown(sw, { key: ' ' });
    await fireEvent.keyDown(sw, { key: 'Enter' });
    expect(onchange).not.toHaveBeenCalled();
    expect(sw.tabIndex).toBe(-1);
    expect(sw.getAttribute('aria-disabled')).toBe('true');
  });
});

describe('KelmCard', () => {
  const head = createRawSnippet(() => ({ render: () => '<button type="button">Copy</button>' }));
  const detail = createRawSnippet(() => ({ render: () => '<p>Detail</p>' }));

  it('toggles by click, Enter or Space on its head, not by keys meant for a control inside it', async () => {
    const ontoggle = vi.fn();
    const { container, rerender } = render(KelmCard, { open: false, ontoggle, head, children: detail });
    const card = container.querySelector('.kelm')!;
    const headEl = card.querySelector<HTMLElement>('.head')!;
    expect(headEl.getAttribute('role')).toBe('button');
    expect(headEl.tabIndex).toBe(0);
    expect(headEl.getAttribute('aria-expanded')).toBe('false');
    expect(card.querySelector('.detail')).toBeNull();

    await fireEvent.click(headEl);
    const space = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    headEl.dispatchEvent(space);
    expect(space.defaultPrevented).toBe(true);
    await fireEvent.keyDown(headEl, { key: 'Enter' });
    await fireEvent.keyDown(headEl, { key: 'a' });
    expect(ontoggle).toHaveBeenCalledTimes(3);

    // Enter on the nested button is the button's own; it bubbles to the head but must not toggle.
    const inner = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    headEl.querySelector('button')!.dispatchEvent(inner);
    expect(inner.defaultPrevented).toBe(false);
    expect(ontoggle).toHaveBeenCalledTimes(3);

    await rerender({ open: true });
    expect(card.classList.contains('open')).toBe(true);
    expect(headEl.getAttribute('aria-expanded')).toBe('true');
    expect(card.querySelector('.detail')?.textContent).toBe('Detail');
  });
});

describe('SegmentedControl', () => {
  it('marks the chosen option and reports any click, also on the chosen one', async () => {
    const onchange = vi.fn();
    const options = [
      { value: 'system', label: 'System' },
      { value: 'light', label: 'Light' },
      { value: 'dark', label: 'Dark' },
    ];
    render(SegmentedControl, { options, value: 'light', onchange });
    expect(screen.getByRole('radiogroup')).toBeTruthy();
    const radios = screen.getAllByRole('radio');
    expect(radios.map((r) => [r.textContent, r.getAttribute('aria-checked')])).toEqual([
      ['System', 'false'],
      ['Light', 'true'],
      ['Dark', 'false'],
    ]);
    await fireEvent.click(radios[1]);
    await fireEvent.click(radios[2]);
    expect(onchange.mock.calls).toEqual([['light'], ['dark']]);
  });
});

describe('Beacon, RoleBadge, Tile', () => {
  it.each([
    ['online', 'online'],
    ['accent', 'accent'],
    ['bogus', 'online'],
  ])('beacon state %s draws as %s', (state, drawn) => {
    const { container } = render(Beacon, { state });
    expect(container.querySelector('.beacon')?.getAttribute('data-state')).toBe(drawn);
  });

  it('draws the pulse only while breathing', () => {
    const still = render(Beacon, { breathe: false });
    expect(still.container.querySelector('.pulse')).toBeNull();
    still.unmount();
    const breathing = render(Beacon, { breathe: true });
    expect(breathing.container.querySelector('.pulse')).not.toBeNull();
  });

  it("shows the halo from a beat's grown frames, not at its start nor after it", async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    try {
      const { container } = render(Beacon, { breathe: true });
      const halo = () => (container.querySelector('.pulse') as HTMLElement).style;
      await vi.advanceTimersByTimeAsync(0);
      // The beat has started: its first frame, a halo of the dot's own size, is not drawn.
      expect(halo().visibility).toBe('hidden');
      await vi.advanceTimersByTimeAsync(GROW_MS * BEAT_PROGRESS[1]);
      expect(halo().visibility).toBe('visible');
      expect(Number(halo().opacity)).toBeGreaterThan(0.3);
      await vi.advanceTimersByTimeAsync(GROW_MS);
      expect(halo().visibility).toBe('hidden');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['planet', 'Planet'],
    ['moon', 'Moon'],
    ['leaf', 'Leaf'],
    ['constructor', ''],
  ])('role %s reads %s', (role, word) => {
    const { container } = render(RoleBadge, { role });
    expect(container.textContent).toBe(word);
  });

  it('a tile with a click callback is a button, without one a plain panel', async () => {
    const onclick = vi.fn();
    const a = render(Tile, { label: 'Peers', value: '3', note: '1 roots', onclick });
    await fireEvent.click(screen.getByRole('button'));
    expect(onclick).toHaveBeenCalledTimes(1);
    a.unmount();
    render(Tile, { label: 'Networks', value: '2' });
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.getByText('Networks')).toBeTruthy();
  });
});

describe('FilterBar', () => {
  it('is named by its label, else its placeholder, and reports the whole text', async () => {
    const oninput = vi.fn();
    const a = render(FilterBar, { value: 'ab', placeholder: 'Filter networks', oninput });
    const field = screen.getByRole('textbox', { name: 'Filter networks' }) as HTMLInputElement;
    expect(field.value).toBe('ab');
    await fireEvent.input(field, { target: { value: 'abc' } });
    expect(oninput).toHaveBeenCalledWith('abc');
    a.unmount();
    render(FilterBar, { value: '', placeholder: 'Address…', label: 'Filter peers', oninput });
    expect(screen.getByRole('textbox', { name: 'Filter peers' }).getAttribute('placeholder')).toBe('Address…');
  });
});

describe('copyToClipboard', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
  });

  it('uses the asynchronous clipboard when there is one', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await expect(copyToClipboard('a1b2c3d4e5')).resolves.toBe(true);
    expect(writeText).toHaveBeenCalledWith('a1b2c3d4e5');
  });

  it('falls back to a hidden text area and removes it again', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    let copied = '';
    const exec = vi.fn(() => {
      const area = document.querySelector('textarea')!;
      copied = area.value.slice(area.selectionStart, area.selectionEnd);
      return true;
    });
    (document as unknown as { execCommand: unknown }).execCommand = exec;
    await expect(copyToClipboard('8056c2e21c000001')).resolves.toBe(true);
    expect(exec).toHaveBeenCalledWith('copy');
    expect(copied).toBe('8056c2e21c000001');
    expect(document.querySelector('textarea')).toBeNull();
  });

  it('swallows failures', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: () => Promise.reject(new Error('denied')) },
      configurable: true,
    });
    await expect(copyToClipboard('x')).resolves.toBe(false);
  });
});
