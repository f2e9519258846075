// Pure logic of the looking glass: route rows of all networks, the IPv4/IPv6
// split, the shared filter and sort, and the texts of the page.
import type { Network } from '../core/types';
import { collator, filterBySearch, isBlank, uniqueKeys, type SortDir } from './filter';

export type { SortDir } from './filter';
export type RouteKey = 'destination' | 'via' | 'network' | 'device';

export interface RouteRow {
  target: string;
  via: string | null;
  metric: number;
  network: string;
  device: string;
  /** identity across updates: network|device|target */
  key: string;
  /** lower-cased text the filter searches */
  search: string;
  ipv6: boolean;
}

export const ROUTE_COLUMNS: readonly { key: RouteKey; label: string }[] = [
  { key: 'destination', label: 'Destination' },
  { key: 'via', label: 'Via' },
  { key: 'network', label: 'Network' },
  { key: 'device', label: 'Device' },
];

/** One row per route of every network, networks and routes in store order. */
export function routeRows(networks: readonly Network[]): RouteRow[] {
  const rows: RouteRow[] = [];
  for (const n of networks) {
    const network = n.name === '' ? n.id : n.name;
    const device = n.portDeviceName;
    for (const r of n.routes ?? []) {
      const via = r.via ?? null;
      rows.push({
        target: r.target,
        via,
        metric: r.metric,
        network,
        device,
        key: `${network}|${device}|${r.target}`,
        search: `${r.target} ${via ?? 'direct'} ${network} ${device}`.toLowerCase(),
        ipv6: r.target.includes(':'),
      });
    }
  }
  return rows;
}

export function filterRoutes(rows: readonly RouteRow[], filterText: string): RouteRow[] {
  return filterBySearch(rows, filterText);
}

export function sortValue(row: RouteRow, key: RouteKey): string {
  switch (key) {
    case 'destination':
      return row.target;
    case 'via':
      return row.via ?? 'direct';
    case 'network':
      return row.network;
    case 'device':
      return row.device;
  }
}

/**
 * Stable sort on one key; equal values keep their input order in both directions
 * (descending negates the comparison, it does not reverse the list).
 */
export function sortRoutes(rows: readonly RouteRow[], key: RouteKey, dir: SortDir): RouteRow[] {
  const d = dir === 'asc' ? 1 : -1;
  const values = rows.map((r) => sortValue(r, key));
  const idx = rows.map((_, i) => i);
  idx.sort((a, b) => d * collator.compare(values[a], values[b]) || a - b);
  return idx.map((i) => rows[i]);
}

export function splitFamilies(rows: readonly RouteRow[]): { v4: RouteRow[]; v6: RouteRow[] } {
  const v4: RouteRow[] = [];
  const v6: RouteRow[] = [];
  for (const r of rows) (r.ipv6 ? v6 : v4).push(r);
  return { v4, v6 };
}

export function countText(total: number, shown: number): string {
  if (shown === total) return `${total} route${total === 1 ? '' : 's'} over ZeroTier`;
  return `${shown} of ${total} routes`;
}

export type Content = 'connecting' | 'no-routes' | 'no-match' | 'tables';

export function contentState(loaded: boolean, total: number, shown: number): Content {
  if (!loaded) return 'connecting';
  if (total === 0) return 'no-routes';
  if (shown === 0) return 'no-match';
  return 'tables';
}

/** A section is present when it has a match or the filter is blank. */
export function sectionShown(rowsInSection: number, filterText: string): boolean {
  return rowsInSection > 0 || isBlank(filterText);
}

export interface LookingGlassModel {
  total: number;
  shown: number;
  v4: RouteRow[];
  v6: RouteRow[];
}

/** Everything the page shows, worked out from the store and the view state. */
export function buildModel(
  rows: readonly RouteRow[],
  filterText: string,
  key: RouteKey,
  dir: SortDir,
): LookingGlassModel {
  const filtered = filterRoutes(rows, filterText);
  const { v4, v6 } = splitFamilies(sortRoutes(filtered, key, dir));
  return { total: rows.length, shown: filtered.length, v4, v6 };
}

/** Unique keys for the table body: the row identity, numbered when it repeats. */
export function rowKeys(rows: readonly RouteRow[]): string[] {
  return uniqueKeys(rows, (r) => r.key);
}

/**
 * The longest shown text of each column (by characters), as the table draws it: the gateway or
 * "direct", the device or "—".
 */
export function widestTexts(rows: readonly RouteRow[]): Record<RouteKey, string> {
  const w: Record<RouteKey, string> = { destination: '', via: '', network: '', device: '' };
  const take = (k: RouteKey, t: string) => {
    if (t.length > w[k].length) w[k] = t;
  };
  for (const r of rows) {
    take('destination', r.target);
    take('via', r.via === null || r.via === '' ? 'direct' : r.via);
    take('network', r.network);
    take('device', r.device === '' ? '—' : r.device);
  }
  return w;
}
