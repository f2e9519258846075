import { describe, expect, it } from 'vitest';
import {
  compareRows,
  countText,
  deriveRow,
  deriveRows,
  filterRows,
  latencyBucket,
  nextSort,
  pathLine,
  pathLines,
  RowDeriver,
  sameOr,
  samePeer,
  sortAriaLabel,
  sortRows,
  type SortColumn,
  type SortDir,
} from '../../../src/views/peers';
import type { Peer } from '../../../src/core/types';
import { path, peer } from './builders';

describe('peer row derivation', () => {
  it.each([
    ['first qualifying path wins', [path('a:1', { preferred: false }), path('b:2'), path('c:3')], 'Direct · b:2'],
    ['expired preferred path', [path('a:1', { expired: true })], 'Relayed'],
    ['active but not preferred', [path('a:1', { preferred: false })], 'Relayed'],
    ['preferred but inactive', [path('a:1', { active: false })], 'Relayed'],
    ['no paths', [], 'Relayed'],
  ])('%s', (_name, paths, text) => {
    const row = deriveRow(peer({ address: 'aaaaaaaaaa', paths }));
    expect(row.pathText).toBe(text);
    expect(row.direct).toBe(text !== 'Relayed');
  });

  it.each([
    [true, 59, 'online'],
    [true, 60, 'degraded'],
    [true, 119, 'degraded'],
    [true, 120, 'alert'],
    [true, 130, 'alert'],
    [true, -1, 'online'],
    [false, 5, 'alert'],
    [false, -1, 'alert'],
  ])('direct=%s latency=%d -> %s', (direct, latency, h) => {
    const paths = direct ? [path('1.2.3.4/9993')] : [];
    expect(deriveRow(peer({ address: 'a', latency, paths })).health).toBe(h);
  });

  it('path lines carry their marks in order', () => {
    expect(pathLine(path('1.2.3.4/9993'))).toBe('1.2.3.4/9993 · preferred');
    expect(pathLine(path('x', { preferred: true, active: false, expired: true }))).toBe(
      'x · preferred · inactive · expired',
    );
    expect(pathLine(path('x', { preferred: false }))).toBe('x');
    // The same path listed twice shows once; the same address in another state keeps its line.
    const twice = [path('1.2.3.4/9993'), path('5.6.7.8/9993'), path('1.2.3.4/9993'), path('1.2.3.4/9993', { expired: true })];
    expect(pathLines(twice)).toEqual(['1.2.3.4/9993 · preferred', '5.6.7.8/9993 · preferred', '1.2.3.4/9993 · preferred · expired']);
  });

  it('counts ignore the filter and count pathless peers as relayed', () => {
    const rows = deriveRows([
      peer({ address: 'a', paths: [path('1.1.1.1/1')] }),
      peer({ address: 'b' }),
      peer({ address: 'c', paths: [path('2.2.2.2/1', { expired: true })] }),
    ]);
    expect(countText(rows)).toBe('1 reachable · 2 relayed');
  });
});

describe('peer sort', () => {
  const direct = [path('9.9.9.9/9993')];
  const rows = deriveRows([
    peer({ address: 'e000000005', latency: 0, paths: direct }),
    peer({ address: 'd000000004', latency: 37, paths: direct }),
    peer({ address: 'a000000001', latency: 38, role: 'planet', paths: direct }),
    peer({ address: 'c000000003', latency: 30, role: 'moon', paths: [path('10.0.0.2/9993')] }),
    peer({ address: 'b000000002', latency: -1 }),
    peer({ address: 'f000000006', latency: 250 }),
  ]);
  const order = (column: SortColumn, dir: SortDir) =>
    sortRows(rows, column, dir).map((r) => r.address[0]);

  it.each([
    ['latency', 'asc', ['c', 'd', 'a', 'f', 'b', 'e']],
    // unknown latencies stay last; 30 and 37 share a bucket and keep address order
    ['latency', 'desc', ['f', 'a', 'c', 'd', 'b', 'e']],
    ['node', 'asc', ['a', 'b', 'c', 'd', 'e', 'f']],
    ['node', 'desc', ['f', 'e', 'd', 'c', 'b', 'a']],
    ['role', 'asc', ['a', 'c', 'b', 'd', 'e', 'f']],
    ['role', 'desc', ['b', 'd', 'e', 'f', 'c', 'a']],
    // direct by best-path text (9.9.9.9 < 10.0.0.2 numerically), then relayed by address
    ['path', 'asc', ['a', 'd', 'e', 'c', 'b', 'f']],
    ['path', 'desc', ['b', 'f', 'c', 'a', 'd', 'e']],
  ] as [SortColumn, SortDir, string[]][])('%s %s', (column, dir, expected) => {
    expect(order(column, dir)).toEqual(expected);
  });

  it.each([
    [1, 0],
    [12, 0],
    [13, 1],
    [37, 1],
    [38, 2],
    [0, 0],
    [-1, 0],
    [12.5, 1],
  ])('bucket of %d ms is %d', (ms, bucket) => {
    expect(latencyBucket(ms)).toBe(bucket);
  });

  it('keeps the order of the pairwise comparison on a large mixed list, also across new addresses', () => {
    // Numeric digit runs, equal buckets, unknown latencies, repeated best paths and addresses.
    let seed = 7;
    const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % n);
    const make = (n: number) =>
      deriveRows(
        Array.from({ length: n }, () =>
          peer({
            address: `${['a', 'b', 'c9', 'c10'][rnd(4)]}${rnd(300)}`,
            role: (['planet', 'moon', 'leaf'] as const)[rnd(3)],
            latency: rnd(5) === 0 ? -1 : rnd(260),
            paths: rnd(3) === 0 ? [] : [path(`10.0.${rnd(12)}.${rnd(3)}/9993`)],
          }),
        ),
      );
    for (const list of [make(400), make(400)]) {
      for (const column of ['node', 'role', 'latency', 'path'] as SortColumn[]) {
        for (const dir of ['asc', 'desc'] as SortDir[]) {
          const got = sortRows(list, column, dir);
          expect(new Set(got)).toEqual(new Set(list));
          const misplaced = got.findIndex((r, i) => i > 0 && compareRows(got[i - 1], r, column, dir) > 0);
          expect(misplaced, `${column} ${dir}`).toBe(-1);
        }
      }
    }
  });

  it('does not reorder the input list', () => {
    const before = rows.map((r) => r.address);
    sortRows(rows, 'node', 'desc');
    expect(rows.map((r) => r.address)).toEqual(before);
  });
});

describe('peer sort controls and filter', () => {
  it('clicking flips the active column and resets another to ascending', () => {
    expect(nextSort({ column: 'latency', dir: 'asc' }, 'latency')).toEqual({ column: 'latency', dir: 'desc' });
    expect(nextSort({ column: 'latency', dir: 'desc' }, 'node')).toEqual({ column: 'node', dir: 'asc' });
  });

  it('accessible labels name the direction a click would give', () => {
    const initial = { column: 'latency', dir: 'asc' } as const;
    expect(sortAriaLabel('Latency', 'latency', initial)).toBe('Sort by Latency, descending');
    expect(sortAriaLabel('Node', 'node', initial)).toBe('Sort by Node, ascending');
    const desc = { column: 'latency', dir: 'desc' } as const;
    expect(sortAriaLabel('Latency', 'latency', desc)).toBe('Sort by Latency, ascending');
  });

  it.each([
    ['relayed', ['b']],
    ['direct', ['a', 'c']],
    ['DIRECT 10.0', ['c']],
    ['moon', ['c']],
    ['  ', ['a', 'b', 'c']],
    ['planet relayed', []],
  ])('filter %j', (text, expected) => {
    const rows = deriveRows([
      peer({ address: 'a', role: 'planet', paths: [path('203.0.113.5/9993')] }),
      peer({ address: 'b' }),
      peer({ address: 'c', role: 'moon', paths: [path('10.0.0.7/9993')] }),
    ]);
    expect(filterRows(rows, text).map((r) => r.address)).toEqual(expected);
  });
});

describe('rows kept across polls', () => {
  const base = () => [
    peer({ address: 'a000000001', role: 'planet', latency: 40, paths: [path('203.0.113.5/9993')] }),
    peer({ address: 'b000000002', latency: -1 }),
    peer({ address: 'c000000003', latency: 90, paths: [path('10.0.0.7/9993'), path('fd00::7/9993', { preferred: false })] }),
  ];

  it.each([
    ['latency', (p: Peer) => ({ ...p, latency: p.latency + 1 })],
    ['role', (p: Peer) => ({ ...p, role: 'moon' as const })],
    ['version', (p: Peer) => ({ ...p, version: '1.14.3' })],
    ['a path added', (p: Peer) => ({ ...p, paths: [...p.paths, path('198.51.100.1/9993')] })],
    ['a path expiring', (p: Peer) => ({ ...p, paths: p.paths.map((x, i) => (i === 0 ? { ...x, expired: true } : x)) })],
    ['a path no longer preferred', (p: Peer) => ({ ...p, paths: p.paths.map((x) => ({ ...x, preferred: false })) })],
    ['a path going inactive', (p: Peer) => ({ ...p, paths: p.paths.map((x) => ({ ...x, active: false })) })],
    ['a path moving', (p: Peer) => ({ ...p, paths: p.paths.map((x) => ({ ...x, address: '192.0.2.9/9993' })) })],
  ] as [string, (p: Peer) => Peer][])('a change of %s gives that peer a new row, the others keep theirs', (_name, change) => {
    const d = new RowDeriver();
    const first = d.rows(base());
    const changed = base().map((p, i) => (i === 2 ? change(p) : p));
    expect(samePeer(base()[2], changed[2])).toBe(false);
    const second = d.rows(changed);
    expect(second).not.toBe(first);
    expect(second[0]).toBe(first[0]);
    expect(second[1]).toBe(first[1]);
    expect(second[2]).not.toBe(first[2]);
    // What the kept and the new rows say is what a fresh derivation says.
    expect(second).toEqual(deriveRows(changed));
  });

  it('an unchanged poll gives back the same list; a peer leaving or coming does not', () => {
    const d = new RowDeriver();
    const first = d.rows(base());
    expect(d.rows(base())).toBe(first);
    const fewer = d.rows(base().slice(1));
    expect(fewer).toEqual(first.slice(1));
    expect(fewer[0]).toBe(first[1]);
    const again = d.rows(base());
    expect(again).toEqual(first);
    expect(again[1]).toBe(first[1]);
  });

  it('a repeated address gets rows of its own, and a reordered list is a new list', () => {
    const d = new RowDeriver();
    const [a, b] = base();
    const twice = d.rows([a, a, b]);
    expect(twice[0]).not.toBe(twice[1]);
    expect(twice[0]).toEqual(twice[1]);
    const swapped = d.rows([b, a]);
    expect(swapped.map((r) => r.address)).toEqual([b.address, a.address]);
    expect(swapped[1]).toBe(twice[0]);
  });

  it('orders kept rows as it orders fresh ones, poll after poll', () => {
    // Latencies move across buckets and past zero, paths come and go, new addresses arrive.
    const poll = (k: number): Peer[] =>
      Array.from({ length: 300 }, (_, i) =>
        peer({
          address: `${['c9', 'c10', 'a'][i % 3]}${(i * 7 + (k > 2 ? k : 0)) % 400}`,
          role: i % 11 === 0 ? 'moon' : 'leaf',
          latency: (i + k) % 13 === 0 ? -1 : (i * 37 + k * 29) % 260,
          paths: (i + k) % 4 === 0 ? [] : [path(`10.0.${i % 12}.${(i + k) % 3}/9993`)],
        }),
      );
    const d = new RowDeriver();
    for (let k = 0; k < 5; k++) {
      const peers = poll(k);
      const kept = d.rows(peers);
      const fresh = deriveRows(peers);
      for (const column of ['node', 'role', 'latency', 'path'] as SortColumn[]) {
        for (const dir of ['asc', 'desc'] as SortDir[]) {
          expect(sortRows(kept, column, dir).map((r) => r.address), `poll ${k}, ${column} ${dir}`).toEqual(
            sortRows(fresh, column, dir).map((r) => r.address),
          );
        }
      }
    }
  });

  it('keeps the earlier list only when it holds the same items in the same order', () => {
    const x = { n: 1 };
    const y = { n: 2 };
    const prev = [x, y];
    expect(sameOr(prev, [x, y])).toBe(prev);
    expect(sameOr(prev, [y, x])).toEqual([y, x]);
    expect(sameOr(prev, [x, { n: 2 }])).not.toBe(prev);
    expect(sameOr(prev, [x])).toEqual([x]);
  });
});
