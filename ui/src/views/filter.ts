// Text filtering and ordering helpers shared by the list views.

/** Lower-cases the filter text and splits it at runs of white space, dropping empty pieces. */
export function filterPieces(text: string): string[] {
  return text
    .toLowerCase()
    .split(/\s+/)
    .filter((p) => p.length > 0);
}

/** True when every piece occurs in the (already lower-cased) haystack. No pieces: always true. */
export function matchesAll(haystack: string, pieces: readonly string[]): boolean {
  for (const p of pieces) {
    if (!haystack.includes(p)) return false;
  }
  return true;
}

/** The rows whose (already lower-cased) search text contains every filter piece, in input order. */
export function filterBySearch<T extends { search: string }>(rows: readonly T[], filterText: string): T[] {
  const pieces = filterPieces(filterText);
  if (pieces.length === 0) return rows as T[];
  return rows.filter((r) => matchesAll(r.search, pieces));
}

/** True when the text is empty or white space only. */
export function isBlank(text: string): boolean {
  return text.trim().length === 0;
}

/**
 * The web view's default locale collation with numeric ordering of digit runs
 * ("9.0.0.0/8" before "10.0.0.0/8"). One collator instance serves every comparison,
 * which is much cheaper than String.prototype.localeCompare with options.
 */
export const collator = new Intl.Collator(undefined, { numeric: true });

export type SortDir = 'asc' | 'desc';

/** Clicking a column header: the active column flips its direction, another becomes active ascending. */
export function nextSort<K>(current: { column: K; dir: SortDir }, clicked: K): { column: K; dir: SortDir } {
  if (current.column === clicked) return { column: clicked, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { column: clicked, dir: 'asc' };
}

/** A column header's `aria-sort`: its direction while it is the active column, else "none". */
export function sortState<K>(column: K, current: { column: K; dir: SortDir }): 'ascending' | 'descending' | 'none' {
  if (column !== current.column) return 'none';
  return current.dir === 'asc' ? 'ascending' : 'descending';
}

/**
 * Keys for a keyed list that stay unique when two items share an identity: the first
 * keeps its own key, later ones get "#2", "#3"… appended. Keeps a list with a
 * repeated id (a service reply with a duplicate entry) drawable instead of failing.
 */
export function uniqueKeys<T>(items: readonly T[], keyOf: (item: T) => string): string[] {
  const seen = new Map<string, number>();
  return items.map((item) => {
    const k = keyOf(item);
    const n = (seen.get(k) ?? 0) + 1;
    seen.set(k, n);
    return n === 1 ? k : `${k}#${n}`;
  });
}
