import { afterEach, describe, expect, it } from 'vitest';
import { network, nodeStatus, peer, report, snapshot } from '../fixtures';
import { openApp, type AppSession } from './harness';

const notConfigured = snapshot({ status: null, networks: [], peers: [], conn: { kind: 'notConfigured' }, lastOkMs: null });
const unreachable = { kind: 'serviceUnreachable', message: 'ZeroTier service unreachable: not configured' };

let app: AppSession | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

async function expectClean(a: AppSession) {
  expect(a.violations).toEqual([]);
  expect(a.consoleErrors).toEqual([]);
  // The page loads its own files and nothing else: no polling, no connection of its own.
  expect(a.server.requests.filter((p) => !/^\/(index\.html|favicon\.ico|assets\/index-[\w-]{8}\.(js|css))$/.test(p))).toEqual([]);
}

describe('first start', () => {
  it('shows the wizard, and the dashboard once the poller reports ok', async () => {
    app = await openApp({
      bridge: {
        replies: { set_poll_intervals: null, wizard_status: report({ tokenFound: false, nodeReachable: false }) },
        errors: { get_snapshot: unreachable },
      },
    });
    const { page, fake } = app;
    await page.getByRole('button', { name: 'Grant access' }).waitFor();
    expect((await fake.names()).slice(0, 2)).toEqual(['set_poll_intervals', 'wizard_status']);
    expect(await page.getByText('Ready').count()).toBe(2);
    await app.shot('wizard-dark');

    // Granting access copies the token; the node then answers.
    await fake.respond('bootstrap_token', true);
    await fake.respond('wizard_status', report());
    await fake.respond('get_snapshot', notConfigured);
    await page.getByRole('button', { name: 'Grant access' }).click();
    await expect.poll(() => page.getByText('Ready').count()).toBe(4);
    // Still notConfigured: the wizard stays until the poller reports the new state.
    expect(await page.locator('nav').count()).toBe(0);

    const snap = snapshot({
      status: nodeStatus({ address: '8e2f41c9a0', version: '1.14.2' }),
      networks: [network(), network({ id: '8056c2e21c000002', status: 'REQUESTING_CONFIGURATION' })],
      peers: [peer({ role: 'planet' }), peer({ paths: [] })],
    });
    await fake.emit('status-changed', snap.status);
    await fake.emit('networks-changed', snap.networks);
    await fake.emit('peers-changed', snap.peers);
    await fake.emit('service-state-changed', { kind: 'ok' });
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await expect.poll(() => page.locator('main').innerText()).toContain('8e2f41c9a0');
    expect(await page.locator('main').innerText()).toContain('1 online · 1 requesting config');
    await expectClean(app);
  });
});

describe('frame', () => {
  const healthy = { replies: { set_poll_intervals: null, get_snapshot: snapshot({ networks: [network()], peers: [peer()] }) } };

  it('the theme toggle switches palettes and stores the choice', async () => {
    app = await openApp({ bridge: healthy, colorScheme: 'dark' });
    const { page } = app;
    const toggle = page.getByRole('button', { name: 'Toggle light and dark theme' });
    await toggle.waitFor();
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    expect(await theme()).toBe('dark');
    await expect.poll(bg).toBe('rgb(12, 20, 26)');
    expect(await toggle.innerText()).toContain('Dark');
    await app.shot('dashboard-dark');

    await toggle.click();
    expect(await theme()).toBe('light');
    await expect.poll(bg).toBe('rgb(232, 238, 240)');
    expect(await toggle.innerText()).toContain('Light');
    const stored = await page.evaluate(() => localStorage.getItem('quellmar.settings.v1'));
    expect(JSON.parse(stored!)).toStrictEqual({ visibleMs: 2000, hiddenMs: 15000, theme: 'light' });
    await app.shot('dashboard-light');

    // The choice survives a reload of the page.
    await page.reload();
    await toggle.waitFor();
    expect(await theme()).toBe('light');
    await expectClean(app);
  });

  it('the wizard in the light theme', async () => {
    app = await openApp({
      bridge: { replies: { set_poll_intervals: null, wizard_status: report({ installed: true, serviceRunning: false, tokenFound: false, nodeReachable: false }) }, errors: { get_snapshot: unreachable } },
      colorScheme: 'light',
    });
    await app.page.getByRole('button', { name: 'Start service' }).waitFor();
    expect(await app.page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('light');
    await app.shot('wizard-light');
    await expectClean(app);
  });

  it('the rail is walked with the keyboard and marks the current page', async () => {
    app = await openApp({ bridge: healthy });
    const { page } = app;
    const rail = page.locator('nav button');
    await rail.first().waitFor();
    expect(await rail.allInnerTexts()).toEqual([
      'Dashboard', 'Networks', 'Peers', 'Looking Glass', 'Moons', 'Advanced', 'Settings', 'Help', 'About',
    ]);
    await rail.first().focus();
    // The focus ring shows for keyboard focus.
    expect(await rail.first().evaluate((b) => getComputedStyle(b).outlineStyle)).toBe('solid');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Peers');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('[aria-current="page"]').innerText()).toBe('Peers');
    expect(await page.locator('[aria-current]').count()).toBe(1);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Space');
    await expect.poll(() => page.locator('[aria-current="page"]').innerText()).toBe('Networks');
    await expectClean(app);
  });

  it('minimise asks the shell and a refused command shows its text in the banner', async () => {
    app = await openApp({
      bridge: {
        replies: { set_poll_intervals: null, get_snapshot: snapshot({ conn: { kind: 'serviceDown' }, lastOkMs: null }) },
        refusals: { service_ctl: 'invalid args `action` for command `service_ctl`' },
      },
    });
    const { page, fake } = app;
    await page.getByRole('button', { name: 'Minimize window' }).click();
    await expect.poll(() => fake.minimizeCount()).toBe(1);
    expect(await page.getByRole('status').innerText()).toContain('ZeroTier service is not responding.');
    await page.getByRole('button', { name: 'Start service' }).click();
    await page.getByRole('status').getByText('invalid args `action` for command `service_ctl`').waitFor();
    await expectClean(app);
  });
});
