// Pure logic of the node port settings form.
import type { NodeSettings } from '../core/types';

export const PORT_MIN = 1;
export const PORT_MAX = 65535;

export function cloneSettings(s: NodeSettings): NodeSettings {
  return { ...s };
}

/** Form and baseline both exist and differ in some field. */
export function isChanged(form: NodeSettings | null, baseline: NodeSettings | null): boolean {
  if (form === null || baseline === null) return false;
  return JSON.stringify(form) !== JSON.stringify(baseline);
}

function isPort(v: number): boolean {
  return Number.isInteger(v) && v >= PORT_MIN && v <= PORT_MAX;
}

/**
 * The primary port is a whole number 1..65535; the secondary port is examined only
 * while it is switched on and not 0 (0 means "automatic").
 */
export function isValid(form: NodeSettings | null): boolean {
  if (form === null) return false;
  if (!isPort(form.primaryPort)) return false;
  if (form.secondaryEnabled && form.secondaryPort !== 0 && !isPort(form.secondaryPort)) return false;
  return true;
}

/** A port field's value: empty (or unreadable, which the platform reports as empty) gives 0. */
export function portFromInput(text: string): number {
  if (text.trim() === '') return 0;
  const v = Number(text);
  return Number.isNaN(v) ? 0 : v;
}

/** The value shown in a port field: empty for 0. */
export function portToInput(v: number): string {
  return v === 0 ? '' : String(v);
}
