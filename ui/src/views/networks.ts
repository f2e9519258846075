// Pure logic of the networks page: id validity, filtering, store updates from
// command replies, and the texts of a network's detail.
import type { Network } from '../core/types';
import { filterPieces, matchesAll } from './filter';

export type PermissionKey = 'allowManaged' | 'allowGlobal' | 'allowDefault' | 'allowDNS';

export interface Permission {
  key: PermissionKey;
  label: string;
  hint: string;
}

export const PERMISSIONS: readonly Permission[] = [
  {
    key: 'allowManaged',
    label: 'Managed addresses',
    hint: 'Accept IP assignment and managed routes from the network',
  },
  { key: 'allowGlobal', label: 'Global routes', hint: 'Allow routes overlapping public IP space' },
  {
    key: 'allowDefault',
    label: 'Default route',
    hint: 'Route all traffic through this network (full tunnel)',
  },
  { key: 'allowDNS', label: 'DNS', hint: 'Apply DNS servers pushed by the network' },
];

const NETWORK_ID = /^[0-9a-fA-F]{16}$/;

/** Exactly 16 hexadecimal digits, either letter case, nothing else. */
export function isValidNetworkId(text: string): boolean {
  return NETWORK_ID.test(text);
}

function searchText(n: Network): string {
  return `${n.name} ${n.id} ${n.assignedAddresses.join(' ')}`.toLowerCase();
}

/** The networks whose name, id or addresses contain every filter piece, in store order. */
export function filterNetworks(networks: readonly Network[], filterText: string): Network[] {
  const pieces = filterPieces(filterText);
  if (pieces.length === 0) return networks.slice();
  return networks.filter((n) => matchesAll(searchText(n), pieces));
}

/** After a join: the reply replaces the first entry with its id in place, or is appended. */
export function putJoined(networks: readonly Network[], joined: Network): Network[] {
  const i = networks.findIndex((n) => n.id === joined.id);
  if (i < 0) return [...networks, joined];
  const next = networks.slice();
  next[i] = joined;
  return next;
}

/** After a setting change: every entry with the reply's id is replaced by the reply. */
export function replaceById(networks: readonly Network[], updated: Network): Network[] {
  return networks.map((n) => (n.id === updated.id ? updated : n));
}

/** After a leave: every entry with that id is removed. */
export function removeById(networks: readonly Network[], id: string): Network[] {
  return networks.filter((n) => n.id !== id);
}

/** The head's name: the network name, or "(unnamed)". */
export function displayName(n: Network): string {
  return n.name === '' ? '(unnamed)' : n.name;
}

/** The name used in the leave question: the network name, or its id. */
export function confirmName(n: Network): string {
  return n.name === '' ? n.id : n.name;
}

export function addressesText(n: Network): string {
  return n.assignedAddresses.length === 0 ? '—' : n.assignedAddresses.join(', ');
}

export interface RouteLine {
  target: string;
  /** the gateway, or null when the route has none (null or empty) */
  via: string | null;
}

export function routeLines(n: Network): RouteLine[] {
  return (n.routes ?? []).map((r) => ({
    target: r.target,
    via: r.via !== null && r.via !== undefined && r.via !== '' ? r.via : null,
  }));
}

export interface DnsParts {
  domain: string;
  servers: string[];
}

/** DNS block with at least one server, the empty domain shown as "*"; null means "—". */
export function dnsParts(n: Network): DnsParts | null {
  const dns = n.dns;
  if (!dns || !dns.servers || dns.servers.length === 0) return null;
  return { domain: dns.domain === '' ? '*' : dns.domain, servers: dns.servers.slice() };
}

export function dnsText(n: Network): string {
  const p = dnsParts(n);
  return p === null ? '—' : `${p.domain}: ${p.servers.join(', ')}`;
}

/** The pill of a network's head: only the exact status "OK" is made fast. */
export function statusPill(n: Network): { variant: 'ok' | 'wait'; text: string } {
  return n.status === 'OK'
    ? { variant: 'ok', text: 'Made fast' }
    : { variant: 'wait', text: 'Requesting' };
}
