import type { Moon } from '../core';
import { uniqueKeys } from './filter';

// Pure logic of the moons page.

const SEED = /^[0-9a-fA-F]{10}$/;

/** The trimmed orbit input is exactly 10 hexadecimal digits. */
export function isValidSeed(input: string): boolean {
  return SEED.test(input.trim());
}

/** "—" for a missing time (0); otherwise the local date and time text. */
export function orbitTimeText(timestamp: number): string {
  if (timestamp === 0) return '—';
  return new Date(timestamp).toLocaleString();
}

/** Keys for a root's endpoints that stay unique when an endpoint is listed twice. */
export function endpointKeys(endpoints: readonly string[]): string[] {
  return uniqueKeys(endpoints, (e) => e);
}

/** While an orbited moon is not listed yet, the list is loaded again this often... */
export const PENDING_RELOAD_MS = 3000;
/** ...for at most this long after the orbit; then the moon stays shown as waiting. */
export const PENDING_WATCH_MS = 120_000;

function sameMoon(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

/** The moon an orbit reply names, shown as waiting until the service lists it; null for no moon. */
export function pendingFrom(reply: unknown): Moon | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const m = reply as Partial<Moon>;
  if (typeof m.id !== 'string' || m.id === '') return null;
  return {
    id: m.id,
    timestamp: typeof m.timestamp === 'number' ? m.timestamp : 0,
    waiting: true,
    roots: Array.isArray(m.roots) ? m.roots : [],
  };
}

/** The pending moons the listed ones do not hold. */
export function unlisted(listed: readonly Moon[], pending: readonly Moon[]): Moon[] {
  return pending.filter((p) => !listed.some((m) => sameMoon(m.id, p.id)));
}

/** `pending` without the moon `id`, and with `add` (if any) in place of an earlier entry for it. */
export function replacePending(pending: readonly Moon[], id: string, add: Moon | null = null): Moon[] {
  const rest = pending.filter((p) => !sameMoon(p.id, id));
  return add ? [...rest, add] : rest;
}
