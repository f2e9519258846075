import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { conn, page, status } from '../../../src/core';
import SetupWizard from '../../../src/wizard/SetupWizard.svelte';
import { installFakeBridge, type FakeBridge } from '../../fakeBridge';
import { nodeStatus, report, snapshot } from '../../fixtures';
import type { WizardReport } from '../../../src/core/types';

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge(window);
  page.set('wizard');
  conn.set({ kind: 'notConfigured' });
  status.set(null);
});

function rows() {
  return [...document.querySelectorAll('ol.steps > li')].map((li) => {
    const control = li.querySelector('.control')!;
    return [li.getAttribute('data-state'), control.textContent?.trim() ?? ''];
  });
}

const buttons = () => screen.getAllByRole('button') as HTMLButtonElement[];

describe('steps', () => {
  const F = false;
  const T = true;
  it.each<[string, WizardReport, [string, string][]]>([
    ['all false', { installed: F, serviceRunning: F, tokenFound: F, nodeReachable: F },
      [['active', ''], ['pending', ''], ['pending', ''], ['pending', '']]],
    ['installed only', { installed: T, serviceRunning: F, tokenFound: F, nodeReachable: F },
      [['done', 'Ready'], ['active', 'Start service'], ['pending', ''], ['pending', '']]],
    ['running without token', { installed: T, serviceRunning: T, tokenFound: F, nodeReachable: F },
      [['done', 'Ready'], ['done', 'Ready'], ['active', 'Grant access'], ['pending', '']]],
    ['token found, node unreachable', { installed: T, serviceRunning: T, tokenFound: T, nodeReachable: F },
      [['done', 'Ready'], ['done', 'Ready'], ['done', 'Ready'], ['active', '']]],
    ['not installed but running', { installed: F, serviceRunning: T, tokenFound: F, nodeReachable: F },
      [['active', ''], ['done', 'Ready'], ['active', 'Grant access'], ['pending', '']]],
  ])('%s', async (_name, r, want) => {
    fake.respond('wizard_status', r);
    render(SetupWizard);
    await screen.findByRole('list');
    expect(rows()).toEqual(want);
    // The state in words too: the current step is marked as such, a pending one says so.
    const said = [...document.querySelectorAll('ol.steps > li')].map((li) => [
      li.getAttribute('aria-current'),
      li.querySelector('.state-word')?.textContent ?? li.querySelector('.ready')?.textContent,
    ]);
    const words = { done: [null, 'Ready'], active: ['step', 'Current step'], pending: [null, 'Pending'] };
    expect(said).toEqual(want.map(([state]) => words[state as keyof typeof words]));
    const labels = buttons().map((b) => b.textContent?.trim());
    expect(labels[labels.length - 1]).toBe('Re-check');
  });

  it('describes a missing installation with the download link and installer command', async () => {
    fake.respond('wizard_status', report({ installed: false, serviceRunning: false, tokenFound: false, nodeReachable: false }));
    render(SetupWizard);
    const list = await screen.findByRole('list');
    const first = within(list).getAllByRole('listitem')[0];
    expect(first.querySelector('.title')?.textContent).toBe('ZeroTier is installed');
    const link = within(first).getByRole('link');
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noreferrer');
    expect(link.textContent).toBe(link.getAttribute('href')!.replace(/^https:\/\//, ''));
    const desc = first.querySelector('.desc')!.textContent!.replace(/\s+/g, ' ').trim();
    expect(desc).toMatch(/^Install ZeroTier first — see \S+\. On Fedora\/RHEL: curl .*\| sudo bash$/);
    expect(first.querySelector('code')).not.toBeNull();
  });
});

describe('checks and actions', () => {
  it('a failed first check shows the error and Re-check, which checks again', async () => {
    render(SetupWizard);
    expect(screen.getByText('Checking your system…')).toBeTruthy();
    expect(fake.rejectNext('wizard_status', 'invalid args for command `wizard_status`')).toBe(true);
    await screen.findByText('invalid args for command `wizard_status`');
    await fireEvent.click(screen.getByRole('button', { name: 'Re-check' }));
    expect(screen.getByText('Checking your system…')).toBeTruthy();
    expect(screen.queryByText('invalid args for command `wizard_status`')).toBeNull();
    fake.resolveNext('wizard_status', report({ tokenFound: false, nodeReachable: false }));
    await screen.findByRole('button', { name: 'Grant access' });
  });

  it('keeps the last report on screen with every button disabled while a check runs', async () => {
    render(SetupWizard);
    fake.resolveNext('wizard_status', report({ serviceRunning: false, tokenFound: false, nodeReachable: false }));
    await screen.findByRole('button', { name: 'Start service' });
    expect(buttons().every((b) => !b.disabled)).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Re-check' }));
    expect(buttons().map((b) => [b.textContent?.trim(), b.disabled])).toEqual([
      ['Start service', true],
      ['Re-check', true],
    ]);
    expect(fake.pending('wizard_status')).toHaveLength(1);
    fake.resolveNext('wizard_status', report({ tokenFound: false, nodeReachable: false }));
    await screen.findByRole('button', { name: 'Grant access' });
    expect(buttons().every((b) => !b.disabled)).toBe(true);
  });

  it('a dismissed elevation prompt shows its message and leaves the steps as they were', async () => {
    fake.respond('wizard_status', report({ tokenFound: false, nodeReachable: false }));
    render(SetupWizard);
    await screen.findByRole('button', { name: 'Grant access' });
    const before = rows();
    fake.fail('bootstrap_token', { kind: 'elevationDenied', message: 'Authorization was denied' });
    await fireEvent.click(screen.getByRole('button', { name: 'Grant access' }));
    await screen.findByText('Authorization was denied');
    expect(rows()).toEqual(before);
    expect(fake.callsOf('wizard_status')).toHaveLength(1);
    expect(buttons().every((b) => !b.disabled)).toBe(true);
    // The error goes when the next check starts.
    fake.hold('wizard_status');
    await fireEvent.click(screen.getByRole('button', { name: 'Re-check' }));
    expect(screen.queryByText('Authorization was denied')).toBeNull();
  });

  it('a successful start checks again, stays busy until that check ends', async () => {
    fake.respond('wizard_status', report({ serviceRunning: false, tokenFound: false, nodeReachable: false }));
    render(SetupWizard);
    await screen.findByRole('button', { name: 'Start service' });
    fake.hold('wizard_status');
    await fireEvent.click(screen.getByRole('button', { name: 'Start service' }));
    expect(fake.callsOf('service_ctl')).toHaveLength(1);
    expect(fake.callsOf('service_ctl')[0].args).toStrictEqual({ action: 'start' });
    fake.resolveNext('service_ctl', null);
    await fake.next('wizard_status');
    expect(buttons().every((b) => b.disabled)).toBe(true);
    fake.resolveNext('wizard_status', report({ tokenFound: false, nodeReachable: false }));
    await screen.findByRole('button', { name: 'Grant access' });
    expect(buttons().every((b) => !b.disabled)).toBe(true);
  });

  it('a reachable node loads the snapshot and sends the page to the dashboard', async () => {
    fake.respond('wizard_status', report());
    fake.respond('get_snapshot', snapshot({ status: nodeStatus({ address: 'feedface01' }), conn: { kind: 'notConfigured' } }));
    render(SetupWizard);
    await screen.findByRole('list');
    await waitFor(() => expect(get(page)).toBe('dashboard'));
    expect(get(status)?.address).toBe('feedface01');
    expect(rows().every(([s, c]) => s === 'done' && c === 'Ready')).toBe(true);
    // Re-check stays usable and repeats the load.
    await fireEvent.click(screen.getByRole('button', { name: 'Re-check' }));
    await waitFor(() => expect(fake.callsOf('get_snapshot')).toHaveLength(2));
    // Busy ends only after the page change, so nothing of this check reaches the next test.
    await waitFor(() => expect(buttons().every((b) => !b.disabled)).toBe(true));
  });

  it('a failed snapshot load after a reachable report shows the error and keeps the page', async () => {
    fake.respond('wizard_status', report());
    fake.fail('get_snapshot', { kind: 'timeout', message: 'request timed out' });
    render(SetupWizard);
    await screen.findByText('request timed out');
    expect(get(page)).toBe('wizard');
    expect(rows()).toHaveLength(4);
  });

  it('after a rejected token: step 3 offers a fresh copy, and a good copy leads on as at first setup', async () => {
    conn.set({ kind: 'authFailed' });
    // The old copy is on disk but the service refuses it, so the node does not answer.
    fake.respond('wizard_status', report({ nodeReachable: false }));
    render(SetupWizard);
    await screen.findByRole('list');
    expect(rows()).toEqual([['done', 'Ready'], ['done', 'Ready'], ['active', 'Grant access'], ['pending', '']]);

    fake.hold('wizard_status');
    fake.respond('get_snapshot', snapshot({ conn: { kind: 'authFailed' } }));
    await fireEvent.click(screen.getByRole('button', { name: 'Grant access' }));
    expect(fake.callsOf('bootstrap_token')).toHaveLength(1);
    fake.resolveNext('bootstrap_token', true);
    await fake.next('wizard_status');
    fake.resolveNext('wizard_status', report());
    await waitFor(() => expect(get(page)).toBe('dashboard'));
    expect(rows().every(([s, c]) => s === 'done' && c === 'Ready')).toBe(true);
    await waitFor(() => expect(buttons().every((b) => !b.disabled)).toBe(true));
  });

  it('a service that stopped after rejecting the token still shows the token step unready', async () => {
    conn.set({ kind: 'authFailed' });
    fake.respond('wizard_status', report({ serviceRunning: false, nodeReachable: false }));
    render(SetupWizard);
    await screen.findByRole('list');
    expect(rows()).toEqual([['done', 'Ready'], ['active', 'Start service'], ['pending', ''], ['pending', '']]);
  });
});
