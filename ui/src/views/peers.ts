// Pure logic of the peers page: row values, counts, sorting and filtering.
import type { Peer, PeerPath, PeerRole } from '../core/types';
import { latencyHealth, type LatencyHealth } from '../widgets/latency';
import { collator, filterBySearch, type SortDir } from './filter';

export { nextSort, sortState, type SortDir } from './filter';
export type Health = LatencyHealth;
export type SortColumn = 'node' | 'role' | 'latency' | 'path';

export interface PeerRow {
  peer: Peer;
  address: string;
  bestPath: PeerPath | null;
  direct: boolean;
  pathText: string;
  health: Health;
  /** lower-cased text the filter searches */
  search: string;
}

export const COLUMNS: readonly { key: SortColumn; label: string }[] = [
  { key: 'node', label: 'Node' },
  { key: 'role', label: 'Role' },
  { key: 'latency', label: 'Latency' },
  { key: 'path', label: 'Best path' },
];

const ROLE_RANK: Record<string, number> = { planet: 0, moon: 1, leaf: 2 };

const ROLE_DETAIL: Record<string, string> = {
  planet: 'Planet — ZeroTier root',
  moon: 'Moon — your federated root',
  leaf: 'Leaf',
};

export function roleRank(role: PeerRole): number {
  return ROLE_RANK[role] ?? 2;
}

export function roleDetail(role: PeerRole): string {
  return ROLE_DETAIL[role] ?? 'Leaf';
}

export function isRoot(role: PeerRole): boolean {
  return role === 'planet' || role === 'moon';
}

/** The first path that is active, not expired and preferred. */
export function bestPath(peer: Peer): PeerPath | null {
  for (const p of peer.paths) {
    if (p.active && !p.expired && p.preferred) return p;
  }
  return null;
}

export function health(direct: boolean, latency: number): Health {
  return latencyHealth(direct, latency);
}

export function deriveRow(peer: Peer): PeerRow {
  const best = bestPath(peer);
  const direct = best !== null;
  const pathText = direct ? `Direct · ${best.address}` : 'Relayed';
  return {
    peer,
    address: peer.address,
    bestPath: best,
    direct,
    pathText,
    health: health(direct, peer.latency),
    search: `${peer.address} ${peer.role} ${pathText}`.toLowerCase(),
  };
}

/** The rows of the peers, in their order; with `kept`, rows of unchanged peers are the earlier ones. */
export function deriveRows(peers: readonly Peer[], kept?: RowDeriver): PeerRow[] {
  return kept ? kept.rows(peers) : peers.map(deriveRow);
}

function samePath(a: PeerPath, b: PeerPath): boolean {
  return a.address === b.address && a.active === b.active && a.expired === b.expired && a.preferred === b.preferred;
}

/** Whether two peer records show the same everywhere on the page (row, detail, order). */
export function samePeer(a: Peer, b: Peer): boolean {
  if (a === b) return true;
  if (a.address !== b.address || a.role !== b.role || a.latency !== b.latency || a.version !== b.version) return false;
  if (a.paths.length !== b.paths.length) return false;
  for (let i = 0; i < a.paths.length; i++) if (!samePath(a.paths[i], b.paths[i])) return false;
  return true;
}

/** `next`, or `prev` when both hold the same items in the same order. */
export function sameOr<T>(prev: readonly T[], next: T[]): T[] {
  if (prev.length !== next.length) return next;
  for (let i = 0; i < next.length; i++) if (prev[i] !== next[i]) return next;
  return prev as T[];
}

/**
 * The rows of successive peer lists. A peer that comes back unchanged keeps the very row object it
 * had, so a drawn card of such a peer is not refilled; a list that is all unchanged, in the same
 * order, comes back as the same array, so nothing after it (counts, order, filter) is computed again.
 */
export class RowDeriver {
  private byAddress = new Map<string, PeerRow>();
  private last: PeerRow[] = [];

  rows(peers: readonly Peer[]): PeerRow[] {
    const next = new Map<string, PeerRow>();
    const out = peers.map((p) => {
      const old = this.byAddress.get(p.address);
      // A second peer of one address (a repeated entry in a reply) gets a row of its own.
      const row = old !== undefined && !next.has(p.address) && samePeer(old.peer, p) ? old : deriveRow(p);
      if (!next.has(p.address)) next.set(p.address, row);
      return row;
    });
    this.byAddress = next;
    this.last = sameOr(this.last, out);
    return this.last;
  }
}

export function countPaths(rows: readonly PeerRow[]): { direct: number; relayed: number } {
  let direct = 0;
  for (const r of rows) if (r.direct) direct++;
  return { direct, relayed: rows.length - direct };
}

export function countText(rows: readonly PeerRow[]): string {
  const c = countPaths(rows);
  return `${c.direct} reachable · ${c.relayed} relayed`;
}

/** 25 ms buckets, halves rounding up. */
export function latencyBucket(latency: number): number {
  return Math.floor(latency / 25 + 0.5);
}

/**
 * Compares two rows for the given column and direction. Known latencies (above 0)
 * precede unknown ones in both directions; equal keys fall back to the address in
 * ascending order, whatever the direction.
 */
export function compareRows(a: PeerRow, b: PeerRow, column: SortColumn, dir: SortDir): number {
  const d = dir === 'asc' ? 1 : -1;
  let c = 0;
  switch (column) {
    case 'node':
      c = collator.compare(a.address, b.address);
      break;
    case 'role':
      c = roleRank(a.peer.role) - roleRank(b.peer.role);
      break;
    case 'latency': {
      const ka = a.peer.latency > 0;
      const kb = b.peer.latency > 0;
      if (ka !== kb) return ka ? -1 : 1;
      c = latencyBucket(a.peer.latency) - latencyBucket(b.peer.latency);
      break;
    }
    case 'path':
      if (a.direct !== b.direct) c = a.direct ? -1 : 1;
      else c = collator.compare(a.pathText, b.pathText);
      break;
  }
  if (c !== 0) return d * Math.sign(c);
  return collator.compare(a.address, b.address);
}

/**
 * Collation ranks of texts: equal ranks for texts the collator holds equal, increasing in its
 * order. The last ranking is kept, so a poll that brings no new text costs map look-ups only.
 */
class CollationRanks {
  private ranks = new Map<string, number>();

  of(texts: readonly string[]): Map<string, number> {
    if (texts.every((t) => this.ranks.has(t))) return this.ranks;
    const unique = [...new Set(texts)].sort(collator.compare);
    const ranks = new Map<string, number>();
    let rank = 0;
    unique.forEach((t, i) => {
      if (i > 0 && collator.compare(unique[i - 1], t) !== 0) rank++;
      ranks.set(t, rank);
    });
    this.ranks = ranks;
    return ranks;
  }
}

const addressRanks = new CollationRanks();
const pathRanks = new CollationRanks();

/**
 * The rows in the order of `compareRows`, computed from numeric keys: each row's column value and
 * its address are turned into collation ranks once, so sorting compares numbers only.
 */
export function sortRows(rows: readonly PeerRow[], column: SortColumn, dir: SortDir): PeerRow[] {
  const d = dir === 'asc' ? 1 : -1;
  const addr = addressRanks.of(rows.map((r) => r.address));
  const paths = column === 'path' ? pathRanks.of(rows.map((r) => r.pathText)) : null;
  // Per row: a group that decides in both directions, the column key, and the address rank.
  const keyed = rows.map((r) => {
    let group = 0;
    let key = 0;
    switch (column) {
      case 'node':
        key = addr.get(r.address)!;
        break;
      case 'role':
        key = roleRank(r.peer.role);
        break;
      case 'latency':
        group = r.peer.latency > 0 ? 0 : 1;
        key = latencyBucket(r.peer.latency);
        break;
      case 'path':
        key = (r.direct ? 0 : 1) * 2 ** 32 + paths!.get(r.pathText)!;
        break;
    }
    return { r, group, key, addr: addr.get(r.address)! };
  });
  keyed.sort((a, b) => a.group - b.group || d * Math.sign(a.key - b.key) || a.addr - b.addr);
  return keyed.map((k) => k.r);
}

export function filterRows(rows: readonly PeerRow[], filterText: string): PeerRow[] {
  return filterBySearch(rows, filterText);
}

/** "Sort by <label>, <the direction a click would give>". */
export function sortAriaLabel(
  label: string,
  column: SortColumn,
  current: { column: SortColumn; dir: SortDir },
): string {
  const next = current.column === column && current.dir === 'asc' ? 'descending' : 'ascending';
  return `Sort by ${label}, ${next}`;
}

export function latencyDetail(row: PeerRow): string {
  return row.direct ? `${row.peer.latency} ms` : 'via relay — no direct path yet';
}

/** One line per path: the address with its " · preferred", " · inactive", " · expired" marks. */
export function pathLine(p: PeerPath): string {
  let s = p.address;
  if (p.preferred) s += ' · preferred';
  if (!p.active) s += ' · inactive';
  if (p.expired) s += ' · expired';
  return s;
}

/** The detail's path lines in list order; a path the service lists twice is shown once. */
export function pathLines(paths: readonly PeerPath[]): string[] {
  return [...new Set(paths.map(pathLine))];
}
