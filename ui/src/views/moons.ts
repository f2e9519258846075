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
