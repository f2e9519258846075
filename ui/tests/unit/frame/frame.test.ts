import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { conn, lastOkMs, page, setThemePref, status, systemDark, themePref } from '../../../src/core';
import MainFrame from '../../../src/frame/MainFrame.svelte';
import ServiceBanner from '../../../src/frame/ServiceBanner.svelte';
import UiRoot from '../../../src/frame/UiRoot.svelte';
import { installFakeBridge, type FakeBridge } from '../../fakeBridge';
import { nodeStatus, report, snapshot } from '../../fixtures';

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge(window);
  status.set(null);
  conn.set({ kind: 'ok' });
  lastOkMs.set(null);
  page.set('dashboard');
  themePref.set('system');
  systemDark.set('dark');
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('ServiceBanner', () => {
  it.each([
    ['ok', null, ''],
    ['notConfigured', null, ''],
    ['serviceDown', null, 'ZeroTier service is not responding. Start service'],
    ['authFailed', null, 'Authentication failed — the access token is invalid. Re-run setup'],
  ] as const)('%s', (kind, ms, text) => {
    conn.set({ kind });
    lastOkMs.set(ms);
    const { container } = render(ServiceBanner);
    expect(container.textContent?.trim().replace(/\s+/g, ' ') ?? '').toBe(text);
  });

  it('with a last success shows its time of day after a no-break space', () => {
    const ms = new Date(2026, 11, 16, 9, 41, 7).getTime();
    conn.set({ kind: 'serviceDown' });
    lastOkMs.set(ms);
    const { container } = render(ServiceBanner);
    const text = container.querySelector('.text')!.textContent!;
    expect(text).toBe(
      `ZeroTier service is not responding\u00a0— showing data as of ${new Date(ms).toLocaleTimeString()}. `,
    );
  });

  it('a failed start shows its message until the next click, across state changes', async () => {
    conn.set({ kind: 'serviceDown' });
    render(ServiceBanner);
    fake.fail('service_ctl', { kind: 'elevationDenied', message: 'elevation was denied' });
    await fireEvent.click(screen.getByRole('button', { name: 'Start service' }));
    await screen.findByText('elevation was denied');
    expect(fake.callsOf('service_ctl')[0].args).toStrictEqual({ action: 'start' });

    conn.set({ kind: 'ok' });
    await flush();
    expect(screen.queryByText('elevation was denied')).toBeNull();
    conn.set({ kind: 'serviceDown' });
    await flush();
    expect(screen.getByText('elevation was denied')).toBeTruthy();

    // The next click clears it at once and keeps the button usable while the command runs.
    fake.hold('service_ctl');
    await fireEvent.click(screen.getByRole('button', { name: 'Start service' }));
    expect(screen.queryByText('elevation was denied')).toBeNull();
    expect((screen.getByRole('button', { name: 'Start service' }) as HTMLButtonElement).disabled).toBe(false);
    fake.rejectNext('service_ctl', 'invalid args `action` for command `service_ctl`');
    await screen.findByText('invalid args `action` for command `service_ctl`');
  });

  it('"Re-run setup" sets the page to the wizard without following the link', async () => {
    conn.set({ kind: 'authFailed' });
    render(ServiceBanner);
    const link = screen.getByRole('link', { name: 'Re-run setup' });
    expect(link.getAttribute('href')).toBe('#wizard');
    const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
    expect(get(page)).toBe('wizard');
    expect(location.hash).toBe('');
  });
});

describe('MainFrame', () => {
  it.each([
    [null, '—', 'Offline', 'idle', false],
    [nodeStatus({ online: true, version: '1.14.2' }), 'a1b2c3d4e5', 'Online · v1.14.2', 'online', true],
    [nodeStatus({ online: false, version: '' }), 'a1b2c3d4e5', 'Offline', 'idle', false],
  ])('node block for %j', (st, address, line, beacon, pulse) => {
    status.set(st);
    const { container } = render(MainFrame);
    const node = container.querySelector('.node')!;
    expect(node.getAttribute('title')).toBe('Your node — the home port');
    expect(node.querySelector('.addr')!.textContent).toBe(address);
    expect(node.querySelector('.sub')!.textContent).toBe(line);
    expect(node.querySelector('.beacon')!.getAttribute('data-state')).toBe(beacon);
    expect(node.querySelector('.pulse') !== null).toBe(pulse);
  });

  it('the theme toggle shows the theme in force and makes the opposite explicit', async () => {
    render(MainFrame);
    const toggle = screen.getByRole('button', { name: 'Toggle light and dark theme' });
    expect(toggle.textContent?.trim()).toBe('Dark');
    await fireEvent.click(toggle);
    expect(get(themePref)).toBe('light');
    expect(toggle.textContent?.trim()).toBe('Light');
    await fireEvent.click(toggle);
    expect(get(themePref)).toBe('dark');
    // An explicit preference no longer follows the desktop.
    systemDark.set('light');
    await flush();
    expect(toggle.textContent?.trim()).toBe('Dark');
    setThemePref('system');
  });

  it('rail buttons set the page and mark the current one', async () => {
    render(MainFrame);
    const nav = screen.getAllByRole('button').filter((b) => b.closest('nav'));
    expect(nav.map((b) => b.textContent?.trim())).toEqual([
      'Dashboard', 'Networks', 'Peers', 'Looking Glass', 'Moons', 'Advanced', 'Settings', 'Help', 'About',
    ]);
    await fireEvent.click(nav[3]);
    expect(get(page)).toBe('looking-glass');
    expect(nav.filter((b) => b.getAttribute('aria-current') === 'page')).toEqual([nav[3]]);
  });

  it('minimise asks the shell', async () => {
    render(MainFrame);
    const min = screen.getByRole('button', { name: 'Minimize window' });
    expect(min.getAttribute('title')).toBe('Minimize');
    await fireEvent.click(min);
    expect(fake.minimizeCount()).toBe(1);
  });
});

describe('UiRoot', () => {
  it('shows the wizard while the page is "wizard" or the state is notConfigured, else the frame', async () => {
    fake.respond('get_snapshot', snapshot({ conn: { kind: 'notConfigured' } }));
    fake.respond('wizard_status', report({ tokenFound: false, nodeReachable: false }));
    render(UiRoot);
    await screen.findByRole('button', { name: 'Grant access' });
    expect(document.querySelector('nav')).toBeNull();

    conn.set({ kind: 'ok' });
    await flush();
    expect(document.querySelector('nav')).not.toBeNull();
    expect(screen.getByRole('heading', { name: 'Dashboard' })).toBeTruthy();

    // The auth banner's way back to setup, while the state stays authFailed.
    conn.set({ kind: 'authFailed' });
    await flush();
    await fireEvent.click(screen.getByRole('link', { name: 'Re-run setup' }));
    expect(document.querySelector('nav')).toBeNull();
    expect(screen.getByText('Checking your system…')).toBeTruthy();
  });

  it('a failed first load brings up the wizard even with a healthy state', async () => {
    fake.fail('get_snapshot', { kind: 'serviceUnreachable', message: 'down' });
    fake.hold('wizard_status');
    render(UiRoot);
    await waitFor(() => expect(get(page)).toBe('wizard'));
    expect(screen.getByText('Checking your system…')).toBeTruthy();
    expect(screen.queryByText('down')).toBeNull();
  });
});
