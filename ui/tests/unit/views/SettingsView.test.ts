import { beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { page, setThemePref, status, themePref } from '../../../src/core';
import SettingsView from '../../../src/views/SettingsView.svelte';
import { installFakeBridge, type FakeBridge } from '../../fakeBridge';
import { nodeStatus } from '../../fixtures';
import './builders';

const KEY = 'quellmar.settings.v1';
const PREFS = {
  enabled: true,
  nodeUpDown: true,
  networkJoinedLeft: false,
  accessDenied: true,
  relayWarnings: true,
  networkSettingsChanged: true,
  ipAddressChanged: true,
};
const OFF = { startOnLogin: false, startHidden: false, showTray: false };
const FAIL = { kind: 'platformIo', message: 'Permission denied (os error 13)' };

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge(window);
  status.set(null);
  themePref.set('system');
  page.set('settings');
});

const sw = (name: string) => screen.getByRole('switch', { name });
const checked = (name: string) => sw(name).getAttribute('aria-checked') === 'true';
const settle = () => new Promise((r) => setTimeout(r, 0));

async function arrive(lifecycle = OFF, tray = true): Promise<void> {
  render(SettingsView);
  fake.resolveNext('get_lifecycle_settings', lifecycle);
  fake.resolveNext('tray_host_available', tray);
  fake.resolveNext('get_notification_prefs', PREFS);
  await waitFor(() => expect(checked('Network joined/left')).toBe(false));
}

describe('reads at creation', () => {
  it('sends the four reads in order and shows placeholders until they answer', async () => {
    render(SettingsView);
    expect(fake.names()).toEqual(['shell:version', 'get_lifecycle_settings', 'tray_host_available', 'get_notification_prefs']);
    expect(screen.getByText(/QuellMar v/).textContent).toMatch(/^QuellMar v0\.1\.0 · node\s*—$/);
    expect([checked('Start on login'), checked('Start hidden'), checked('Show tray icon')]).toEqual([false, false, true]);
    expect(checked('Relay warnings')).toBe(true);
    status.set(nodeStatus({ address: '84256690a5' }));
    await waitFor(() => expect(screen.getByText(/QuellMar v1\.0\.0/).textContent).toContain('84256690a5'));
  });

  it('shows failed reads as card errors and keeps the placeholders', async () => {
    render(SettingsView);
    fake.rejectNext('get_lifecycle_settings', FAIL);
    fake.rejectNext('tray_host_available', FAIL);
    fake.rejectNext('get_notification_prefs', { kind: 'platformIo', message: 'bad file' });
    expect(await screen.findByText(`Couldn't apply the startup setting — ${FAIL.message}`)).toBeTruthy();
    expect(screen.getByText("Couldn't apply the notification setting — bad file")).toBeTruthy();
    expect(screen.queryByText(/No system tray detected/)).toBeNull();
    expect(checked('Show tray icon')).toBe(true);
  });

  it('notes a missing tray host and keeps the switches usable', async () => {
    await arrive(OFF, false);
    expect(screen.getByText(/^No system tray detected on this desktop\./)).toBeTruthy();
    expect(sw('Show tray icon').getAttribute('aria-disabled')).toBe('false');
  });
});

describe('startup switches', () => {
  it('show the normalised reply of the native side', async () => {
    await arrive();
    expect(sw('Start hidden').getAttribute('aria-disabled')).toBe('true');
    await fireEvent.click(sw('Start on login'));
    const inv = await fake.next('set_lifecycle_settings');
    expect(inv.args).toEqual({ settings: { startOnLogin: true, startHidden: false, showTray: false } });
    expect(checked('Start on login')).toBe(true); // shown at once
    inv.resolve({ startOnLogin: true, startHidden: true, showTray: true });
    await waitFor(() => expect([checked('Start hidden'), checked('Show tray icon')]).toEqual([true, true]));

    await fireEvent.click(sw('Show tray icon'));
    (await fake.next('set_lifecycle_settings')).resolve({ startOnLogin: true, startHidden: false, showTray: false });
    await waitFor(() => expect([checked('Start hidden'), checked('Show tray icon')]).toEqual([false, false]));
  });

  it('after a failed change show what the native side holds, else what was shown before', async () => {
    await arrive();
    await fireEvent.click(sw('Start on login'));
    (await fake.next('set_lifecycle_settings')).reject(FAIL);
    const read = await fake.next('get_lifecycle_settings');
    expect(screen.getByText(`Couldn't apply the startup setting — ${FAIL.message}`)).toBeTruthy();
    // the file was written although the autostart entry failed
    read.resolve({ startOnLogin: true, startHidden: true, showTray: true });
    await waitFor(() => expect(checked('Start hidden')).toBe(true));

    await fireEvent.click(sw('Show tray icon'));
    expect(screen.queryByText(/Couldn't apply the startup setting/)).toBeNull();
    (await fake.next('set_lifecycle_settings')).refuse('invalid args `settings`');
    (await fake.next('get_lifecycle_settings')).reject(FAIL);
    await waitFor(() => expect(checked('Show tray icon')).toBe(true));
    expect(checked('Start hidden')).toBe(true);
    expect(screen.getByText("Couldn't apply the startup setting — invalid args `settings`")).toBeTruthy();
  });
});

describe('notification switches', () => {
  it('the master switch locks the six others in place; a failure falls back', async () => {
    await arrive();
    await fireEvent.click(sw('Enable notifications'));
    const inv = await fake.next('set_notification_prefs');
    expect(inv.args).toEqual({ prefs: { ...PREFS, enabled: false } });
    inv.resolve(null);
    await settle();
    expect(sw('Relay warnings').getAttribute('aria-disabled')).toBe('true');
    expect(checked('Network joined/left')).toBe(false);
    await fireEvent.click(sw('Relay warnings'));
    expect(fake.callsOf('set_notification_prefs')).toHaveLength(1);

    await fireEvent.click(sw('Enable notifications'));
    (await fake.next('set_notification_prefs')).reject(FAIL);
    expect(await screen.findByText(`Couldn't apply the notification setting — ${FAIL.message}`)).toBeTruthy();
    expect(checked('Enable notifications')).toBe(false);
  });
});

describe('row descriptions', () => {
  it('describe the control of their row', async () => {
    await arrive();
    const described = (el: Element) => document.getElementById(el.getAttribute('aria-describedby') ?? '')?.textContent;
    expect(described(sw('Start on login'))).toBe('Launch QuellMar automatically when you sign in.');
    expect(described(screen.getByRole('button', { name: 'Increase tray refresh' }))).toBe(
      'A slower cadence when minimized, to stay light on resources.',
    );
    expect(described(screen.getByRole('radiogroup', { name: 'Appearance' }))).toBe('Follow your system, or lock light / dark.');
  });
});

describe('cadence steppers', () => {
  it('show the stored values, send both, and store them keeping the theme chosen meanwhile', async () => {
    localStorage.setItem(KEY, JSON.stringify({ visibleMs: 500, hiddenMs: 15000, theme: 'system' }));
    await arrive();
    expect(screen.getByText('0.5 s')).toBeTruthy();
    expect(screen.getByText('15 s')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Decrease refresh while open' }).getAttribute('aria-disabled')).toBe('true');

    await fireEvent.click(screen.getByRole('button', { name: 'Increase refresh while open' }));
    const inv = await fake.next('set_poll_intervals');
    expect(inv.args).toEqual({ visibleMs: 1000, hiddenMs: 15000 });
    localStorage.setItem(KEY, JSON.stringify({ visibleMs: 500, hiddenMs: 15000, theme: 'dark' }));
    inv.resolve(null);
    await waitFor(() =>
      expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ visibleMs: 1000, hiddenMs: 15000, theme: 'dark' }),
    );
    expect(screen.getByText('1.0 s')).toBeTruthy();
  });

  it('falls back and stores nothing when the command fails', async () => {
    await arrive();
    await fireEvent.click(screen.getByRole('button', { name: 'Decrease tray refresh' }));
    expect(screen.getByText('14 s')).toBeTruthy();
    const inv = await fake.next('set_poll_intervals');
    expect(inv.args).toEqual({ visibleMs: 2000, hiddenMs: 14000 });
    inv.refuse('invalid args `hiddenMs`');
    expect(await screen.findByText("Couldn't apply the refresh interval — invalid args `hiddenMs`")).toBeTruthy();
    expect(screen.getByText('15 s')).toBeTruthy();
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});

describe('theme and setup', () => {
  it('the segmented control sets the preference; Re-run setup opens the wizard', async () => {
    await arrive();
    await fireEvent.click(screen.getByRole('radio', { name: 'Light' }));
    expect(get(themePref)).toBe('light');
    setThemePref('dark');
    await settle();
    expect(screen.getByRole('radio', { name: 'Dark' }).getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(screen.getByRole('button', { name: 'Re-run setup' }));
    expect(get(page)).toBe('wizard');
    expect(fake.names().filter((n) => n.startsWith('set_'))).toEqual([]);
  });
});
