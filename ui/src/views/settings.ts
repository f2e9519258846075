// Pure logic of the settings page: cadence bounds and formats, switch tables.
import type { LifecycleSettings, NotificationPrefs } from '../core/types';

export { clamp } from '../widgets/Stepper.svelte';

export interface Cadence {
  min: number;
  max: number;
  step: number;
  format: (ms: number) => string;
}

/** Seconds with one decimal: 2000 ms is "2.0 s". */
export function formatVisible(ms: number): string {
  return `${(ms / 1000).toFixed(1)} s`;
}

/** Whole seconds, halves rounding up: 15000 ms is "15 s". */
export function formatHidden(ms: number): string {
  return `${Math.floor(ms / 1000 + 0.5)} s`;
}

export const VISIBLE: Cadence = { min: 1000, max: 60000, step: 500, format: formatVisible };
export const HIDDEN: Cadence = { min: 5000, max: 300000, step: 1000, format: formatHidden };

export const LIFECYCLE_PLACEHOLDER: LifecycleSettings = {
  startOnLogin: false,
  startHidden: false,
  showTray: true,
};

export const NOTIFY_PLACEHOLDER: NotificationPrefs = {
  enabled: true,
  nodeUpDown: true,
  networkJoinedLeft: true,
  accessDenied: true,
  relayWarnings: true,
  networkSettingsChanged: true,
  ipAddressChanged: true,
};

export const NOTIFY_ROWS: readonly { key: keyof NotificationPrefs; label: string }[] = [
  { key: 'nodeUpDown', label: 'Node online/offline' },
  { key: 'networkJoinedLeft', label: 'Network joined/left' },
  { key: 'networkSettingsChanged', label: 'Network settings changed' },
  { key: 'ipAddressChanged', label: 'IP address changed' },
  { key: 'accessDenied', label: 'Removed from a network' },
  { key: 'relayWarnings', label: 'Relay warnings' },
];

export function flipped<T extends object>(obj: T, key: keyof T): T {
  return { ...obj, [key]: !obj[key] };
}
