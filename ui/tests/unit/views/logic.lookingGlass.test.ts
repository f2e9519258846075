import { describe, expect, it } from 'vitest';
import {
  buildModel,
  contentState,
  countText,
  filterRoutes,
  routeRows,
  sectionShown,
  sortRoutes,
  rowKeys,
  type RouteKey,
} from '../../../src/views/lookingGlass';
import { net, route } from './builders';

const networks = [
  net({
    id: '1111111111111111',
    name: 'lab',
    portDeviceName: 'ztlab',
    routes: [route('10.147.20.0/24'), route('10.147.3.0/24', ''), route('fd00::/64', 'fd00::1', 7)],
  }),
  net({
    id: 'abcdef0123456789',
    name: '',
    portDeviceName: '',
    routes: [route('9.0.0.0/8', '10.0.0.1'), route('0.0.0.0/0', 'direct-gw')],
  }),
];
const rows = routeRows(networks);
const targets = (list: { target: string }[]) => list.map((r) => r.target);

describe('route rows', () => {
  it('walks networks and routes in order, naming unnamed networks by id', () => {
    expect(rows.map((r) => [r.target, r.via, r.network, r.device, r.ipv6])).toEqual([
      ['10.147.20.0/24', null, 'lab', 'ztlab', false],
      ['10.147.3.0/24', '', 'lab', 'ztlab', false],
      ['fd00::/64', 'fd00::1', 'lab', 'ztlab', true],
      ['9.0.0.0/8', '10.0.0.1', 'abcdef0123456789', '', false],
      ['0.0.0.0/0', 'direct-gw', 'abcdef0123456789', '', false],
    ]);
    expect(rows[0].key).toBe('lab|ztlab|10.147.20.0/24');
  });

  it('keeps two routes of the same identity apart', () => {
    const dup = routeRows([net({ id: '1', name: 'n', routes: [route('10.0.0.0/8'), route('10.0.0.0/8', 'x')] })]);
    const keys = rowKeys(dup);
    expect(new Set(keys).size).toBe(2);
  });
});

describe('route filter', () => {
  it.each([
    ['', 5],
    ['   ', 5],
    ['direct', 2], // the null via reads "direct"; the gateway "direct-gw" matches too; empty via does not
    ['lab 10.147', 2],
    ['abcdef', 2],
    ['1111111111111111', 0], // the id of a named network is not searched
    ['FD00 ztlab', 1],
  ])('%j keeps %d', (text, n) => {
    expect(filterRoutes(rows, text)).toHaveLength(n);
  });
});

describe('route sort', () => {
  it.each([
    ['destination', 'asc', ['0.0.0.0/0', '9.0.0.0/8', '10.147.3.0/24', '10.147.20.0/24', 'fd00::/64']],
    ['destination', 'desc', ['fd00::/64', '10.147.20.0/24', '10.147.3.0/24', '9.0.0.0/8', '0.0.0.0/0']],
    // via: "" < "10.0.0.1" < "direct" (null) < "direct-gw" < "fd00::1"
    ['via', 'asc', ['10.147.3.0/24', '9.0.0.0/8', '10.147.20.0/24', '0.0.0.0/0', 'fd00::/64']],
    // equal network names keep route order in both directions
    ['network', 'asc', ['9.0.0.0/8', '0.0.0.0/0', '10.147.20.0/24', '10.147.3.0/24', 'fd00::/64']],
    ['network', 'desc', ['10.147.20.0/24', '10.147.3.0/24', 'fd00::/64', '9.0.0.0/8', '0.0.0.0/0']],
    ['device', 'desc', ['10.147.20.0/24', '10.147.3.0/24', 'fd00::/64', '9.0.0.0/8', '0.0.0.0/0']],
  ] as [RouteKey, 'asc' | 'desc', string[]][])('%s %s', (key, dir, expected) => {
    expect(targets(sortRoutes(rows, key, dir))).toEqual(expected);
  });

  it('ignores the metric', () => {
    const a = routeRows([net({ id: '1', name: 'n', routes: [route('10.0.0.0/8', null, 900), route('10.0.0.0/8', null, 1)] })]);
    expect(sortRoutes(a, 'destination', 'asc').map((r) => r.metric)).toEqual([900, 1]);
    expect(sortRoutes(a, 'destination', 'desc').map((r) => r.metric)).toEqual([900, 1]);
  });
});

describe('page texts and sections', () => {
  it.each([
    [0, 0, '0 routes over ZeroTier'],
    [1, 1, '1 route over ZeroTier'],
    [5, 5, '5 routes over ZeroTier'],
    [1, 0, '0 of 1 routes'],
    [5, 1, '1 of 5 routes'],
  ])('count %d/%d', (total, shown, text) => {
    expect(countText(total, shown)).toBe(text);
  });

  it.each([
    [false, 0, 0, 'connecting'],
    [false, 3, 3, 'connecting'],
    [true, 0, 0, 'no-routes'],
    [true, 3, 0, 'no-match'],
    [true, 3, 1, 'tables'],
  ])('content loaded=%s total=%d shown=%d', (loaded, total, shown, state) => {
    expect(contentState(loaded, total, shown)).toBe(state);
  });

  it('a blank filter shows both families, a filter only the matching ones', () => {
    const v4only = routeRows([net({ id: '1', name: 'n', routes: [route('10.0.0.0/8')] })]);
    const m = buildModel(v4only, ' ', 'destination', 'asc');
    expect([m.v4.length, m.v6.length]).toEqual([1, 0]);
    expect(sectionShown(m.v6.length, ' ')).toBe(true);
    const f = buildModel(rows, 'lab 10.', 'destination', 'asc');
    expect(sectionShown(f.v4.length, 'lab 10.')).toBe(true);
    expect(sectionShown(f.v6.length, 'lab 10.')).toBe(false);
  });
});
