import type { WizardReport } from '../core/types';

export type StepState = 'done' | 'active' | 'pending';
export type StepControl = 'ready' | 'start-service' | 'grant-access' | 'none';

export interface StepView {
  title: string;
  state: StepState;
  control: StepControl;
}

export const STEP_TITLES = [
  'ZeroTier is installed',
  'Service is running',
  'Grant access to your node',
  'Node reachable',
] as const;

function judge(done: boolean, active: boolean): StepState {
  if (done) return 'done';
  return active ? 'active' : 'pending';
}

/**
 * The four steps' states and controls; each step is judged by its own flags only. A token the
 * service rejects (`tokenRejected`: the connection state is authFailed) does not count as found
 * until the node answers with it, so the user is offered a fresh copy.
 */
export function wizardSteps(r: WizardReport, tokenRejected = false): StepView[] {
  const token = r.tokenFound && (r.nodeReachable || !tokenRejected);
  const s1 = judge(r.installed, true);
  const s2 = judge(r.serviceRunning, r.installed);
  const s3 = judge(token, r.serviceRunning);
  const s4 = judge(r.nodeReachable, token);
  return [
    { title: STEP_TITLES[0], state: s1, control: s1 === 'done' ? 'ready' : 'none' },
    {
      title: STEP_TITLES[1],
      state: s2,
      control: s2 === 'done' ? 'ready' : r.installed ? 'start-service' : 'none',
    },
    {
      title: STEP_TITLES[2],
      state: s3,
      control: s3 === 'done' ? 'ready' : r.serviceRunning ? 'grant-access' : 'none',
    },
    { title: STEP_TITLES[3], state: s4, control: s4 === 'done' ? 'ready' : 'none' },
  ];
}
