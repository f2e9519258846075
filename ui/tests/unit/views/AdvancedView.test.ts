import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import AdvancedView from '../../../src/views/AdvancedView.svelte';
import { installFakeBridge, type FakeBridge } from '../../fakeBridge';
import { nodeSettings } from './builders';

const S = nodeSettings({ primaryPort: 9993, secondaryEnabled: true, secondaryPort: 24589, tertiaryPort: 0 });

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge(window);
});

afterEach(() => {
  vi.useRealTimers();
});

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

const applyButton = () => screen.getByRole('button', { name: 'Apply' }) as HTMLButtonElement;
const primary = () => screen.getByLabelText('Primary port') as HTMLInputElement;

async function arrive(): Promise<void> {
  render(AdvancedView);
  expect(screen.getByText('Loading node settings…')).toBeTruthy();
  fake.resolveNext('get_node_settings', S);
  await settle();
}

describe('advanced form', () => {
  it('is unchanged on arrival and enabled only while changed and valid', async () => {
    await arrive();
    expect(screen.getByText('0')).toBeTruthy(); // tertiary port shown as a number
    expect(applyButton().disabled).toBe(true);
    for (const [text, enabled] of [
      ['', false],
      ['65536', false],
      ['12.5', false],
      ['65535', true],
      ['9993', false], // back to the loaded value: unchanged
      ['1', true],
    ] as const) {
      await fireEvent.input(primary(), { target: { value: text } });
      expect(applyButton().disabled, text).toBe(!enabled);
    }
    await fireEvent.input(primary(), { target: { value: '9993' } });
    const force = screen.getByRole('switch', { name: 'Force TCP relay' });
    await fireEvent.click(force);
    expect(applyButton().disabled).toBe(false);
    await fireEvent.click(force);
    expect(applyButton().disabled).toBe(true);
  });

  it('applies after confirmation, shows the note for 4000 ms and reloads after 1500 ms', async () => {
    await arrive();
    await fireEvent.input(screen.getByLabelText('Secondary port number'), { target: { value: '' } });
    await fireEvent.click(applyButton());
    expect(screen.getByText('Applying restarts the ZeroTier service; your connections will briefly drop.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    const inv = fake.pending('apply_node_settings')[0];
    expect(inv.args).toEqual({ settings: { ...S, secondaryPort: 0 } });
    expect(screen.getByRole('button', { name: 'Applying…' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveProperty('disabled', true);

    inv.resolve(null);
    await settle();
    expect(screen.getByText('Applied — service restarting…')).toBeTruthy();
    expect(applyButton().disabled).toBe(true); // the baseline is the applied form

    await vi.advanceTimersByTimeAsync(1499);
    expect(fake.callsOf('get_node_settings')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('get_node_settings')).toHaveLength(2);
    fake.resolveNext('get_node_settings', { ...S, secondaryPort: 0, secondaryEnabled: false });
    await settle();
    expect((screen.getByRole('switch', { name: 'Secondary port' }) as HTMLElement).getAttribute('aria-checked')).toBe('false');
    await vi.advanceTimersByTimeAsync(2500);
    expect(screen.queryByText('Applied — service restarting…')).toBeNull();
  });

  it('a second apply restarts both timers', async () => {
    await arrive();
    const apply = async (port: string) => {
      await fireEvent.input(primary(), { target: { value: port } });
      await fireEvent.click(applyButton());
      await fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
      fake.resolveNext('apply_node_settings', null);
      await settle();
    };
    await apply('9994');
    await vi.advanceTimersByTimeAsync(1000);
    await apply('9995');
    await vi.advanceTimersByTimeAsync(1000); // 2000 ms after the first: its reload was replaced
    expect(fake.callsOf('get_node_settings')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.callsOf('get_node_settings')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2400); // 4000 ms after the first apply: note still on
    expect(screen.getByText('Applied — service restarting…')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(600);
    expect(screen.queryByText('Applied — service restarting…')).toBeNull();
  });

  it('shows a failed apply above the actions and leaves form and baseline alone', async () => {
    await arrive();
    await fireEvent.input(primary(), { target: { value: '9994' } });
    await fireEvent.click(applyButton());
    await fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    fake.rejectNext('apply_node_settings', { kind: 'elevationDenied', message: 'elevation denied by user' });
    await settle();
    expect(screen.getByText('elevation denied by user')).toBeTruthy();
    expect(applyButton().disabled).toBe(false);
    expect(primary().value).toBe('9994');
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.callsOf('get_node_settings')).toHaveLength(1);
  });

  it('leaving the page cancels the pending reload', async () => {
    const view = render(AdvancedView);
    fake.resolveNext('get_node_settings', S);
    await settle();
    await fireEvent.input(primary(), { target: { value: '9994' } });
    await fireEvent.click(applyButton());
    await fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    fake.resolveNext('apply_node_settings', null);
    await settle();
    view.unmount();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.callsOf('get_node_settings')).toHaveLength(1);
  });

  it('a failed load shows the message and Retry instead of the form', async () => {
    render(AdvancedView);
    fake.rejectNext('get_node_settings', { kind: 'timeout', message: 'request timed out' });
    await settle();
    expect(screen.getByText('request timed out')).toBeTruthy();
    expect(screen.queryByLabelText('Primary port')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByText('Loading node settings…')).toBeTruthy();
    fake.resolveNext('get_node_settings', S);
    await settle();
    expect(primary().value).toBe('9993');
  });
});
