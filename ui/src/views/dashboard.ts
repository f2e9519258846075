import type { ConnState, Network, NodeStatus, Peer } from '../core/types';
import type { BeaconState } from '../widgets/Beacon.svelte';
import { bestPath } from './peers';

export interface NetworkCounts {
  online: number;
  requesting: number;
}

export function networkCounts(list: readonly Network[]): NetworkCounts {
  const online = list.filter((n) => n.status === 'OK').length;
  return { online, requesting: list.length - online };
}

export interface PeerCounts {
  roots: number;
  direct: number;
  relayed: number;
}

/** A peer is direct when one of its paths is active, not expired and preferred. */
export function isDirect(p: Peer): boolean {
  return bestPath(p) !== null;
}

export function peerCounts(list: readonly Peer[]): PeerCounts {
  let roots = 0;
  let direct = 0;
  for (const p of list) {
    if (p.role !== 'leaf') roots++;
    if (isDirect(p)) direct++;
  }
  return { roots, direct, relayed: list.length - direct };
}

export function identityText(status: NodeStatus | null): string {
  const id = status?.publicIdentity ?? '';
  if (id === '') return '—';
  if (id.length > 42) return `${id.slice(0, 24)}…${id.slice(-8)}`;
  return id;
}

// The time as toLocaleTimeString writes it (hour, minute and second in the page's locale), from one
// formatter made on first use: toLocaleTimeString builds a new one on every call, a quarter of a
// millisecond in the web view, and the time is written again after every poll that changed data.
let timeFormat: Intl.DateTimeFormat | null = null;

function timeText(ms: number): string {
  timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: 'numeric', second: 'numeric' });
  return timeFormat.format(new Date(ms));
}

export function syncText(lastOkMs: number | null): string {
  return lastOkMs === null ? 'Not yet synced' : `Synced ${timeText(lastOkMs)}`;
}

export function rootsText(roots: number): string {
  return `${roots} root${roots === 1 ? '' : 's'}`;
}

export interface ServiceState {
  label: string;
  beacon: BeaconState;
  breathe: boolean;
}

export function serviceState(conn: ConnState): ServiceState {
  switch (conn.kind) {
    case 'ok':
      return { label: 'Running', beacon: 'online', breathe: true };
    case 'serviceDown':
      return { label: 'Not responding', beacon: 'alert', breathe: false };
    case 'authFailed':
      return { label: 'Authentication failed', beacon: 'alert', breathe: false };
    default:
      return { label: 'Not configured', beacon: 'idle', breathe: false };
  }
}
