// Accessibility audit: axe-core over every view and the states a user reaches in it (open cards,
// questions, errors, tags, every wizard step), in both themes, with the captured data of the page
// flows. Any violation fails, except the exceptions below, each named with its reason. Then a
// keyboard-only walk: focus never falls to the page body and never sits under the bottom fade.
import AxeBuilder from '@axe-core/playwright';
import { afterEach, describe, expect, it } from 'vitest';
import { report } from '../fixtures';
import data from './fixtures/views-data.json';
import { openApp, replies, type AppSession } from './harness';

const denied = { kind: 'elevationDenied', message: 'elevation denied by user' };
const timedOut = { kind: 'timeout', message: 'request timed out' };

/**
 * Text whose contrast follows from the palette values of the visual style: the named elements in
 * the named palette colour are excused, on whatever surface they stand. The same element in any
 * other colour is a violation.
 */
const PALETTE_CONTRAST: { selector: string; colour: string; reason: string }[] = [
  {
    selector: '.eyebrow, .synced, .g-l, .f-l, .lock-note *, .foot, .foot *, .date, .aside, .fine, .ver, .facts dt, .group h2',
    colour: '--faint',
    reason: 'captions, fact labels, group headings and fine print are set in --faint on the surfaces',
  },
  { selector: '.cols button, thead button, .direct, .chev', colour: '--faint', reason: 'inactive sort heads and the word "direct" are --faint' },
  { selector: '.btn.primary', colour: '--harbor-ink', reason: 'primary buttons are --harbor-ink on --harbor (4.42:1 in the light palette)' },
  { selector: '.ready, .applied, .copied-tag, .pill.ok', colour: '--online', reason: '"Ready", the applied note, the tags and the ok pill are --online (light palette)' },
  { selector: '.pill.wait, .badge.moon, .path.relayed', colour: '--degraded', reason: 'waiting pills, moon badges and relayed paths are --degraded (light palette)' },
  { selector: '.badge.planet', colour: '--harbor', reason: 'planet badges are --harbor on its 10 % tint (light palette)' },
];

/** Other exceptions, by rule. */
const RULE_EXCEPTIONS: { rule: string; selector: string; reason: string }[] = [];

interface Finding {
  rule: string;
  target: string;
  detail: string;
}

async function audit(app: AppSession, state: string): Promise<Finding[]> {
  const result = await new AxeBuilder({ page: app.page }).options({ resultTypes: ['violations'] }).analyze();
  const palette = await app.page.evaluate(() => {
    const cs = getComputedStyle(document.documentElement);
    const hex = (v: string) => v.trim().toLowerCase();
    return Object.fromEntries(['--faint', '--muted', '--online', '--degraded', '--alert', '--harbor', '--harbor-ink'].map((p) => [p, hex(cs.getPropertyValue(p))]));
  });
  const out: Finding[] = [];
  for (const v of result.violations) {
    for (const node of v.nodes) {
      const target = node.target.join(' ');
      const excused = await app.page.evaluate(
        ([sel, html, rule, fg, pal, excRules, excColours]) => {
          // A node that went away meanwhile (a tag or the applied note whose time ran out) is judged
          // by its markup; axe may then name it by a selector that no longer finds it.
          const t = document.createElement('template');
          t.innerHTML = html;
          const els = [document.querySelector(sel), t.content.firstElementChild].filter((e): e is Element => e !== null);
          if (rule === 'color-contrast') {
            return excColours.some((e) => pal[e.colour] === fg && els.some((el) => el.matches(e.selector)));
          }
          return excRules.some((e) => e.rule === rule && els.some((el) => el.matches(e.selector)));
        },
        [
          target,
          node.html,
          v.id,
          String((node.any[0]?.data as { fgColor?: string } | undefined)?.fgColor ?? ''),
          palette,
          RULE_EXCEPTIONS,
          PALETTE_CONTRAST,
        ] as const,
      );
      if (!excused) out.push({ rule: v.id, target, detail: `${state}: ${JSON.stringify(node.any[0]?.data ?? node.failureSummary)}` });
    }
  }
  return out;
}

let app: AppSession | undefined;
afterEach(async () => {
  await app?.close();
  app = undefined;
});

const nav = (a: AppSession, item: string) => a.page.locator('nav').getByRole('button', { name: item, exact: true }).click();

async function tourFrame(a: AppSession, findings: Finding[]): Promise<void> {
  const { page, fake } = a;
  const check = async (state: string) => findings.push(...(await audit(a, state)));

  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.getByTitle('Copy node ID').click();
  await fake.fail('service_ctl', denied);
  await page.getByRole('button', { name: 'Restart' }).click();
  await page.locator('.svc-error').waitFor();
  await check('dashboard, copied, failed restart');
  await fake.emit('service-state-changed', { kind: 'serviceDown' });
  await page.getByRole('button', { name: 'Start service' }).click();
  await page.locator('.banner .err').waitFor();
  await check('dashboard, service down, failed start');
  await fake.emit('service-state-changed', { kind: 'authFailed' });
  await page.getByRole('link', { name: 'Re-run setup' }).waitFor();
  await check('dashboard, token rejected');
  await fake.emit('service-state-changed', { kind: 'ok' });

  await nav(a, 'Networks');
  await fake.fail('join_network', timedOut);
  await page.getByRole('textbox', { name: 'Join a network — 16-digit ID' }).fill('a1b2c3d4e5f60718');
  await page.getByRole('button', { name: 'Join' }).click();
  await page.locator('.join-error').waitFor();
  await page.getByRole('textbox', { name: 'Join a network — 16-digit ID' }).fill('a1b2c3d4e5f6071');
  await page.getByText('quellmar-lab-2').click();
  await page.getByTitle('Copy network ID').click();
  await fake.fail('leave_network', denied);
  await page.getByRole('button', { name: 'Leave network' }).click();
  await page.getByRole('button', { name: 'Yes, leave' }).click();
  await page.locator('.card-error').waitFor();
  await page.getByRole('button', { name: 'Leave network' }).click();
  await check('networks, open card with question, errors, hint');
  await page.getByRole('textbox', { name: 'Filter networks — name, ID, or address' }).fill('nothing-like-this');
  await check('networks, no match');

  await nav(a, 'Peers');
  await page.locator('.peer .head').first().click();
  await page.locator('.peer.open .detail').waitFor();
  await check('peers, open row');
  await page.getByRole('textbox', { name: 'Filter peers — address, role, or path' }).fill('nothing-like-this');
  await check('peers, no match');

  await nav(a, 'Looking Glass');
  await page.locator('tbody tr.route').first().waitFor();
  await check('looking glass');
  await page.getByRole('textbox', { name: 'Filter routes…' }).fill('fd');
  await check('looking glass, filtered');

  await nav(a, 'Moons');
  // By its chevron: with large text the world id, a button of its own, fills the head's middle.
  await page.locator('.kelm .head .chev').first().click();
  await page.getByTitle('Copy world ID').first().click();
  await fake.fail('orbit_moon', timedOut);
  await page.getByRole('textbox', { name: 'Moon world ID / seed' }).fill('5075241280');
  await page.getByRole('button', { name: 'Orbit', exact: true }).click();
  await page.locator('.orbit-error').waitFor();
  await fake.fail('deorbit_moon', denied);
  await page.getByRole('button', { name: 'Deorbit', exact: true }).click();
  await page.getByRole('button', { name: 'Yes', exact: true }).click();
  await page.locator('.card-error').waitFor();
  await page.getByRole('button', { name: 'Deorbit', exact: true }).click();
  await check('moons, open card with question, errors, copied');
  await fake.respond('orbit_moon', data.moons[0]);
  await page.getByRole('button', { name: 'Orbit', exact: true }).click();
  await page.locator('.copied-tag', { hasText: 'Orbited' }).waitFor();
  await check('moons, orbited');
  await fake.fail('list_moons', timedOut);
  await nav(a, 'Dashboard');
  await nav(a, 'Moons');
  await page.getByRole('button', { name: 'Retry' }).waitFor();
  await check('moons, load error');
  await fake.respond('list_moons', []);
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.getByText('No moons orbited.', { exact: false }).waitFor();
  await check('moons, none');

  await fake.fail('get_node_settings', timedOut);
  await nav(a, 'Advanced');
  await page.getByRole('button', { name: 'Retry' }).waitFor();
  await check('advanced, load error');
  await fake.respond('get_node_settings', data.nodeSettings);
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.getByRole('textbox', { name: 'Primary port' }).or(page.getByRole('spinbutton', { name: 'Primary port' })).fill('9994');
  await page.getByRole('button', { name: 'Apply' }).click();
  await check('advanced, question');
  await fake.hold('apply_node_settings');
  await page.getByRole('button', { name: 'Confirm' }).click();
  await page.getByRole('button', { name: 'Applying…' }).waitFor();
  await check('advanced, applying');
  await fake.rejectNext('apply_node_settings', denied);
  await page.locator('.error.msg').waitFor();
  await check('advanced, apply error');
  await fake.respond('apply_node_settings', null);
  await page.getByRole('button', { name: 'Apply' }).click();
  await page.getByRole('button', { name: 'Confirm' }).click();
  await page.locator('.applied').waitFor();
  await check('advanced, applied');

  await fake.fail('set_poll_intervals', timedOut);
  await fake.fail('set_lifecycle_settings', denied);
  await fake.fail('set_notification_prefs', timedOut);
  await fake.respond('tray_host_available', false);
  await nav(a, 'Settings');
  await page.getByText('No system tray detected', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Increase refresh while open' }).click();
  await page.getByRole('switch', { name: 'Start on login' }).click();
  await page.getByRole('switch', { name: 'Relay warnings' }).click();
  await expect.poll(() => page.locator('.error.line').count()).toBe(3);
  await check('settings, every error, no tray');

  await nav(a, 'Help');
  await check('help');
  await nav(a, 'About');
  await page.getByText('Version 1.0.0').waitFor();
  await check('about');
}

async function tourWizard(a: AppSession, findings: Finding[]): Promise<void> {
  const { page, fake } = a;
  const check = async (state: string) => findings.push(...(await audit(a, state)));
  await page.getByText('Checking your system…').waitFor();
  await check('wizard, checking');
  await fake.rejectNext('wizard_status', timedOut);
  await page.getByRole('button', { name: 'Re-check' }).waitFor();
  await check('wizard, first check failed');
  const states: [string, Parameters<typeof report>[0]][] = [
    ['not installed', { installed: false, serviceRunning: false, tokenFound: false, nodeReachable: false }],
    ['stopped', { serviceRunning: false, tokenFound: false, nodeReachable: false }],
    ['no token', { tokenFound: false, nodeReachable: false }],
    ['token rejected', { nodeReachable: false }],
  ];
  for (const [name, r] of states) {
    await fake.respond('wizard_status', report(r));
    await page.getByRole('button', { name: 'Re-check' }).click();
    await expect.poll(() => page.locator('.step').count()).toBe(4);
    await expect.poll(() => page.getByRole('button', { name: 'Re-check' }).isEnabled()).toBe(true);
    if (name === 'no token') {
      await fake.fail('bootstrap_token', denied);
      await page.getByRole('button', { name: 'Grant access' }).click();
      await page.locator('.error', { hasText: 'elevation denied by user' }).waitFor();
    }
    await check(`wizard, ${name}`);
  }
}

const TOUR_MS = 1_800_000;

/** The smallest window, and the same window with 200 % text (the page half as wide and high). */
const WINDOWS = [
  { name: '900 x 640', viewport: { width: 900, height: 640 } },
  { name: '200 % text', viewport: { width: 450, height: 320 } },
];

const RUNS = (['dark', 'light'] as const).flatMap((theme) => WINDOWS.map((w) => ({ theme, ...w })));

describe('accessibility audit', () => {
  for (const { theme, name, viewport } of RUNS) {
    it(`every view and state, ${theme} theme, ${name}`, { timeout: TOUR_MS }, async () => {
      const findings: Finding[] = [];
      app = await openApp({ bridge: { replies }, colorScheme: theme, viewport });
      await tourFrame(app, findings);
      await app.close();
      app = await openApp({
        bridge: { replies: { set_poll_intervals: null }, errors: { get_snapshot: timedOut } },
        colorScheme: theme,
        viewport,
      });
      await app.fake.hold('wizard_status');
      await tourWizard(app, findings);
      expect(findings).toEqual([]);
      expect(app.consoleErrors).toEqual([]);
    });
  }
});


/** What has the keyboard focus: "BODY", or the focused element's accessible name. */
function focused(a: AppSession): Promise<string> {
  return a.page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'BODY';
    return (el.getAttribute('aria-label') ?? el.textContent ?? '').trim();
  });
}

/** The focused element lies inside the main area and clear of its bottom fade. */
function clearOfFade(a: AppSession): Promise<boolean> {
  return a.page.evaluate(() => {
    const el = document.activeElement!;
    const m = document.querySelector('main')!.getBoundingClientRect();
    const fade = document.querySelector('.fade')!.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return !m || !fade || (r.top >= m.top && r.bottom <= fade.top);
  });
}

describe('keyboard only', () => {
  for (const { name, viewport } of WINDOWS) {
    it(`focus moves to the control that takes the place of the one used, never to the page body, ${name}`, { timeout: TOUR_MS }, async () => {
      app = await openApp({ bridge: { replies }, viewport });
      const a = app;
      const { page, fake } = a;
      const press = (key: string) => page.keyboard.press(key);
      await page.getByRole('heading', { name: 'Dashboard' }).waitFor();

      // Restart while busy: its row holds the focus, and the button has it back after the answer.
      await fake.hold('service_ctl');
      await page.getByRole('button', { name: 'Restart' }).focus();
      await press('Enter');
      await expect.poll(() => page.evaluate(() => document.activeElement?.className ?? '')).toContain('controls');
      await fake.resolveNext('service_ctl', null);
      await expect.poll(() => focused(a)).toBe('Restart');
      // The Peers tile opens the peers view: its heading takes the focus.
      await page.locator('.tile.clickable').focus();
      await press('Enter');
      await expect.poll(() => focused(a)).toBe('Peers');
      // A heading that holds the focus draws no ring: it is no control.
      expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).toBe('none');
      // The heads say their sort state; only the active one is sorted.
      expect(await page.getByRole('columnheader').evaluateAll((hs) => hs.map((h) => h.getAttribute('aria-sort')))).toEqual([
        'none',
        'none',
        'ascending',
        'none',
      ]);

      await nav(a, 'Networks');
      await page.locator('.kelm .head', { hasText: 'quellmar-lab-2' }).focus();
      await press('Enter');
      await page.getByRole('button', { name: 'Leave network' }).focus();
      // The question takes the focus on its safe choice: Enter twice does not leave.
      await press('Enter');
      expect(await focused(a)).toBe('Cancel');
      await press('Enter');
      expect(await focused(a)).toBe('Leave network');
      // Escape, from either answer, cancels and gives the focus back to the button that asked.
      await press('Enter');
      await press('Escape');
      expect(await focused(a)).toBe('Leave network');
      await press('Enter');
      await press('Shift+Tab');
      expect(await focused(a)).toBe('Yes, leave');
      await press('Escape');
      expect(await focused(a)).toBe('Leave network');
      expect(await page.getByRole('button', { name: 'Yes, leave' }).count()).toBe(0);
      expect(await fake.calls('leave_network')).toEqual([]);
      await fake.hold('leave_network');
      await press('Enter');
      await press('Shift+Tab');
      await press('Enter');
      await expect.poll(() => page.evaluate(() => document.activeElement?.className ?? '')).toContain('actions');
      await fake.rejectNext('leave_network', denied);
      await expect.poll(() => focused(a)).toBe('Leave network');
      await press('Enter');
      await press('Shift+Tab');
      await press('Enter');
      await fake.resolveNext('leave_network', null);
      // The card is gone: the view's heading holds the focus.
      await expect.poll(() => focused(a)).toBe('Networks');
      // Join by its button: the emptied field takes the focus from the disabled button.
      await fake.respond('join_network', { ...data.networks[0], id: 'a1b2c3d4e5f60718', name: 'new' });
      await page.getByRole('textbox', { name: 'Join a network — 16-digit ID' }).fill('a1b2c3d4e5f60718');
      await press('Tab');
      expect(await focused(a)).toBe('Join');
      await press('Enter');
      await expect.poll(() => focused(a)).toBe('Join a network — 16-digit ID');

      await nav(a, 'Moons');
      await page.locator('.kelm .head').first().focus();
      await press('Enter');
      await page.getByRole('button', { name: 'Deorbit', exact: true }).focus();
      await press('Enter');
      expect(await focused(a)).toBe('Cancel');
      await press('Escape');
      expect(await focused(a)).toBe('Deorbit');
      await press('Enter');
      await press('Enter');
      expect(await focused(a)).toBe('Deorbit');
      expect(await fake.calls('deorbit_moon')).toEqual([]);

      // Apply at the smallest window: the question comes into view above the fade.
      await nav(a, 'Advanced');
      const port = page.getByRole('spinbutton', { name: 'Primary port' });
      // A plain field: no spin arrows of the engine, the arrow keys still step.
      expect(await port.evaluate((e) => getComputedStyle(e).appearance)).toBe('textfield');
      await port.fill('9993');
      await port.press('ArrowUp');
      expect(await port.inputValue()).toBe('9994');
      await page.getByRole('button', { name: 'Apply' }).focus();
      await press('Enter');
      expect(await focused(a)).toBe('Cancel');
      await expect.poll(() => clearOfFade(a)).toBe(true);
      await fake.hold('apply_node_settings');
      await press('Shift+Tab');
      expect(await focused(a)).toBe('Confirm');
      await press('Enter');
      await expect.poll(() => page.evaluate(() => document.activeElement?.className ?? '')).toContain('actions');
      await fake.rejectNext('apply_node_settings', denied);
      await expect.poll(() => focused(a)).toBe('Apply');

      // A stepper at its bound keeps the focus on the pressed button and does nothing more.
      await nav(a, 'Settings');
      await page.getByRole('button', { name: 'Decrease refresh while open' }).focus();
      await press('Enter');
      await press('Enter');
      await expect.poll(() => page.locator('.stepper .value').first().textContent()).toBe('1.0 s');
      const sent = (await fake.calls('set_poll_intervals')).length;
      await press('Enter');
      await press('Enter');
      expect(await page.locator('.stepper .value').first().textContent()).toBe('1.0 s');
      expect(await focused(a)).toBe('Decrease refresh while open');
      expect(await page.getByRole('button', { name: 'Decrease refresh while open' }).getAttribute('aria-disabled')).toBe('true');
      expect((await fake.calls('set_poll_intervals')).length).toBe(sent);
      // Every control reached by Tab is clear of the fade.
      for (let i = 0; i < 20 && (await focused(a)) !== 'Re-run setup'; i++) {
        await press('Tab');
        expect(await clearOfFade(a), `${await focused(a)} under the fade`).toBe(true);
      }
      expect(await focused(a)).toBe('Re-run setup');
      // Tab goes round the page: from the last control to the first, and back.
      await press('Tab');
      expect(await focused(a)).toBe('Toggle light and dark theme');
      await press('Shift+Tab');
      expect(await focused(a)).toBe('Re-run setup');
      // "Re-run setup": the wizard's heading; its "Re-check" has the focus back after the check.
      await fake.respond('wizard_status', report({ nodeReachable: false }));
      await page.getByRole('button', { name: 'Re-run setup' }).focus();
      await press('Enter');
      await expect.poll(() => focused(a)).toBe('QuellMar');
      await page.getByRole('button', { name: 'Re-check' }).focus();
      await fake.hold('wizard_status');
      await press('Enter');
      await expect.poll(() => page.getByRole('button', { name: 'Re-check' }).isDisabled()).toBe(true);
      expect(await focused(a)).not.toBe('BODY');
      await fake.resolveNext('wizard_status', report({ nodeReachable: false }));
      await expect.poll(() => focused(a)).toBe('Re-check');
      // The wizard's steps say their state: the current one is marked.
      expect(await page.locator('li[aria-current="step"] .title').textContent()).toBe('Node reachable');
      expect(a.consoleErrors).toEqual([]);
    });
  }

  it('Tab goes round the wizard too, and stays in the page while every button is disabled', { timeout: TOUR_MS }, async () => {
    app = await openApp({
      bridge: { replies: { set_poll_intervals: null, wizard_status: report({ nodeReachable: false }) }, errors: { get_snapshot: timedOut } },
      viewport: { width: 450, height: 320 },
    });
    const { page, fake } = app;
    const onRecheck = () => page.evaluate(() => document.activeElement?.tagName === 'BUTTON' && document.activeElement.textContent === 'Re-check');
    const recheck = page.getByRole('button', { name: 'Re-check' });
    await expect.poll(() => recheck.isEnabled()).toBe(true);
    await recheck.focus();
    await page.keyboard.press('Tab');
    expect(await onRecheck()).toBe(true);
    await page.keyboard.press('Shift+Tab');
    expect(await onRecheck()).toBe(true);
    await fake.hold('wizard_status');
    await page.keyboard.press('Enter');
    await expect.poll(() => recheck.isDisabled()).toBe(true);
    await page.keyboard.press('Tab');
    expect(await focused(app)).toBe('Re-check');
    expect(app.consoleErrors).toEqual([]);
  });

  it('errors and confirmations are said in the polite live region, a line each; the stepper value is live', { timeout: TOUR_MS }, async () => {
    app = await openApp({ bridge: { replies, errors: { join_network: timedOut } } });
    const { page } = app;
    const lines = () => page.locator('.sr-only[aria-live="polite"] > div').allTextContents();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.getByTitle('Copy node ID').click();
    await expect.poll(async () => (await lines()).at(-1)).toBe('Copied');
    await nav(app, 'Networks');
    await page.getByRole('textbox', { name: 'Join a network — 16-digit ID' }).fill('a1b2c3d4e5f60718');
    await page.getByRole('button', { name: 'Join' }).click();
    // A line of its own, after the earlier one (kept a while for a screen reader still reading).
    await expect.poll(async () => (await lines()).at(-1)).toBe('request timed out');
    await nav(app, 'Settings');
    expect(await page.locator('.stepper .value').first().getAttribute('aria-live')).toBe('polite');
  });
});
