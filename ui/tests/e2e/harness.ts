// Opens the built interface in headless Chromium with the fake bridge injected before any page
// script runs. Every session gets its own browser profile and its own static server on 127.0.0.1.
//
//   const app = await openApp({ bridge: { replies: { get_snapshot: snapshot() } } });
//   await app.fake.emit('service-state-changed', { kind: 'ok' });
//   await app.shot('dashboard-dark');
//   await app.close();
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { installFakeBridge, type FakeBridgeOptions } from '../fakeBridge';
import data from './fixtures/views-data.json';
import { startStaticServer, type StaticServer } from './server';

export const CHROMIUM = process.env.QM_CHROMIUM ?? '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** The snapshot of a running service, with the data captured from a real one (fixtures/views-data.json). */
export const snap = {
  status: data.status,
  networks: data.networks,
  peers: data.peers,
  conn: { kind: 'ok' },
  lastOkMs: Date.UTC(2026, 11, 16, 7, 7, 32),
};
/** The bridge's replies of a page on that service, for the view flows and the accessibility audit. */
export const replies = {
  set_poll_intervals: null,
  get_snapshot: snap,
  list_moons: data.moons,
  get_node_settings: data.nodeSettings,
  get_lifecycle_settings: { startOnLogin: false, startHidden: false, showTray: true },
  tray_host_available: true,
  get_notification_prefs: {
    enabled: true,
    nodeUpDown: true,
    networkJoinedLeft: true,
    accessDenied: true,
    relayWarnings: false,
    networkSettingsChanged: true,
    ipAddressChanged: true,
  },
};

export interface CallRecord {
  cmd: string;
  args: Record<string, unknown>;
  settled: boolean;
}

/** The in-page fake bridge, driven from the test. */
export interface PageFake {
  names(): Promise<string[]>;
  calls(cmd?: string): Promise<CallRecord[]>;
  respond(cmd: string, reply: unknown): Promise<void>;
  fail(cmd: string, error: unknown): Promise<void>;
  refuse(cmd: string, text: string): Promise<void>;
  hold(cmd: string): Promise<void>;
  resolveNext(cmd: string, value?: unknown): Promise<boolean>;
  rejectNext(cmd: string, error: unknown): Promise<boolean>;
  /** Waits until an unanswered invocation of cmd exists; returns its arguments. */
  waitForCall(cmd: string): Promise<Record<string, unknown>>;
  emit(event: string, payload: unknown): Promise<void>;
  minimizeCount(): Promise<number>;
}

export interface AppSession {
  page: Page;
  context: BrowserContext;
  server: StaticServer;
  fake: PageFake;
  /** The browser profile directory (its processes carry it on their command line). */
  profile: string;
  /** Content security policy violations and console errors seen so far. */
  violations: string[];
  consoleErrors: string[];
  /** Saves a full-window screenshot as <artifacts>/<name>.png and returns its path. */
  shot(name: string): Promise<string>;
  close(): Promise<void>;
}

export interface OpenOptions {
  bridge?: FakeBridgeOptions;
  /** Local storage entries set before the page's script runs. */
  storage?: Record<string, string>;
  colorScheme?: 'light' | 'dark';
  reducedMotion?: 'reduce' | 'no-preference';
  viewport?: { width: number; height: number };
}

export function distDir(): string {
  const d = process.env.QM_UI_DIST_DIR;
  if (!d) throw new Error('QM_UI_DIST_DIR is not set (the e2e global setup sets it)');
  return d;
}

export function artifactsDir(): string {
  const d = resolve(process.env.QM_UI_ARTIFACTS_DIR ?? join(tmpdir(), 'qm-ui-artifacts'));
  mkdirSync(d, { recursive: true });
  return d;
}

function pageFake(page: Page): PageFake {
  type W = { __fakeBridge: import('../fakeBridge').FakeBridge };
  const ev = <R, A>(fn: (arg: A) => R, arg: A) => page.evaluate(fn as never, arg) as Promise<Awaited<R>>;
  return {
    names: () => page.evaluate(() => (window as unknown as W).__fakeBridge.names()),
    calls: (cmd) =>
      ev(
        (c: string | null) =>
          (window as unknown as W).__fakeBridge.calls
            .filter((x) => c === null || x.cmd === c)
            .map((x) => ({ cmd: x.cmd, args: x.args, settled: x.settled })),
        cmd ?? null,
      ),
    respond: (cmd, reply) => ev(([c, r]: [string, unknown]) => (window as unknown as W).__fakeBridge.respond(c, r), [cmd, reply] as [string, unknown]),
    fail: (cmd, error) => ev(([c, e]: [string, unknown]) => (window as unknown as W).__fakeBridge.fail(c, e), [cmd, error] as [string, unknown]),
    refuse: (cmd, text) => ev(([c, t]: [string, string]) => (window as unknown as W).__fakeBridge.refuseAlways(c, t), [cmd, text] as [string, string]),
    hold: (cmd) => ev((c: string) => (window as unknown as W).__fakeBridge.hold(c), cmd),
    resolveNext: (cmd, value) =>
      ev(([c, v]: [string, unknown]) => (window as unknown as W).__fakeBridge.resolveNext(c, v), [cmd, value ?? null] as [string, unknown]),
    rejectNext: (cmd, error) => ev(([c, e]: [string, unknown]) => (window as unknown as W).__fakeBridge.rejectNext(c, e), [cmd, error] as [string, unknown]),
    waitForCall: (cmd) => ev((c: string) => (window as unknown as W).__fakeBridge.next(c).then((i) => i.args), cmd),
    emit: (event, payload) =>
      ev(([e, p]: [string, unknown]) => (window as unknown as W).__fakeBridge.emit(e, p), [event, payload] as [string, unknown]),
    minimizeCount: () => page.evaluate(() => (window as unknown as W).__fakeBridge.minimizeCount()),
  };
}

/** Opens the interface in a fresh browser profile with the fake bridge in place. */
export async function openApp(options: OpenOptions = {}): Promise<AppSession> {
  const server = await startStaticServer(distDir());
  const profile = mkdtempSync(join(tmpdir(), 'qm-chromium-'));
  let context: BrowserContext;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: options.viewport ?? { width: 1040, height: 820 },
      colorScheme: options.colorScheme ?? 'dark',
      reducedMotion: options.reducedMotion ?? 'no-preference',
      locale: 'en-GB',
      timezoneId: 'UTC',
    });
  } catch (e) {
    await server.close();
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  const page = context.pages()[0] ?? (await context.newPage());
  const violations: string[] = [];
  const consoleErrors: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await page.exposeFunction('__qmViolation', (text: string) => violations.push(text));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      (window as unknown as { __qmViolation(t: string): void }).__qmViolation(
        `${e.violatedDirective} blocked ${e.blockedURI || 'inline'}`,
      );
    });
  });
  if (options.storage) {
    await page.addInitScript((entries: Record<string, string>) => {
      // Only on the first load of this session, so a reload keeps what the page wrote.
      if (sessionStorage.getItem('__qmSeeded')) return;
      sessionStorage.setItem('__qmSeeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage);
  }
  await page.addInitScript({
    content: `(${installFakeBridge.toString()})(window, ${JSON.stringify(options.bridge ?? {})});`,
  });
  await page.goto(`${server.url}/index.html`);

  return {
    page,
    context,
    server,
    profile,
    fake: pageFake(page),
    violations,
    consoleErrors,
    async shot(name: string) {
      const file = join(artifactsDir(), `${name}.png`);
      await page.screenshot({ path: file, animations: 'disabled' });
      return file;
    },
    async close() {
      await context.close().catch(() => {});
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
