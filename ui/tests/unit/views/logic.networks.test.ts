import { describe, expect, it } from 'vitest';
import {
  dnsText,
  filterNetworks,
  isValidNetworkId,
  putJoined,
  removeById,
  replaceById,
  routeLines,
  statusPill,
} from '../../../src/views/networks';
import { net, route } from './builders';

describe('network id validity', () => {
  it.each([
    ['8056c2e21c000001', true],
    ['8056C2E21C00000A', true],
    ['8056c2e21c00000', false], // 15
    ['8056c2e21c0000011', false], // 17
    ['8056c2e21c00000g', false],
    ['8056c2e21c00 001', false],
    [' 8056c2e21c000001', false],
    ['', false],
  ])('%j -> %s', (id, ok) => {
    expect(isValidNetworkId(id)).toBe(ok);
  });
});

describe('network filter', () => {
  const list = [
    net({ id: '1111111111111111', name: 'Home Lab', assignedAddresses: ['10.147.20.5/24'] }),
    net({ id: '2222222222222222', name: 'office', assignedAddresses: ['fd00::1/64', '10.1.1.1/16'] }),
    net({ id: 'abcdefabcdef0000', name: '' }),
  ];
  const ids = (text: string) => filterNetworks(list, text).map((n) => n.id.slice(0, 4));

  it.each([
    ['', ['1111', '2222', 'abcd']],
    ['   \t ', ['1111', '2222', 'abcd']],
    ['home', ['1111']],
    ['LAB home', ['1111']], // any order, case-insensitive
    ['lab office', []], // all pieces must match the same network
    ['10.1.1', ['2222']],
    ['ABCDEF', ['abcd']],
    ['office 2222 fd00', ['2222']], // pieces across name, id and addresses
  ])('%j', (text, expected) => {
    expect(ids(text)).toEqual(expected);
  });
});

describe('store updates from replies', () => {
  const a = net({ id: 'aaaaaaaaaaaaaaaa', name: 'a' });
  const b = net({ id: 'bbbbbbbbbbbbbbbb', name: 'b' });

  it('join replaces an existing entry in place and appends a new one', () => {
    const a2 = { ...a, name: 'a2' };
    expect(putJoined([a, b], a2).map((n) => n.name)).toEqual(['a2', 'b']);
    const c = net({ id: 'cccccccccccccccc', name: 'c' });
    expect(putJoined([a, b], c).map((n) => n.name)).toEqual(['a', 'b', 'c']);
  });

  it('a setting reply replaces every entry of its id; leave removes every one', () => {
    const dup = [a, b, { ...a }];
    const a2 = { ...a, allowDNS: true };
    expect(replaceById(dup, a2).map((n) => n.allowDNS)).toEqual([true, false, true]);
    expect(removeById(dup, a.id)).toEqual([b]);
  });

  it('does not change the list it was given', () => {
    const list = [a, b];
    putJoined(list, { ...a, name: 'x' });
    replaceById(list, { ...b, name: 'y' });
    removeById(list, a.id);
    expect(list.map((n) => n.name)).toEqual(['a', 'b']);
  });
});

describe('detail texts', () => {
  it('routes show via only when it is present and not empty', () => {
    const n = net({
      id: '1',
      routes: [route('10.0.0.0/8', null), route('10.1.0.0/16', ''), route('0.0.0.0/0', '10.0.0.1')],
    });
    expect(routeLines(n)).toEqual([
      { target: '10.0.0.0/8', via: null },
      { target: '10.1.0.0/16', via: null },
      { target: '0.0.0.0/0', via: '10.0.0.1' },
    ]);
  });

  it.each([
    [null, '—'],
    [{ domain: 'lab.test', servers: [] }, '—'],
    [{ domain: 'lab.test', servers: ['10.0.0.1', 'fd00::1'] }, 'lab.test: 10.0.0.1, fd00::1'],
    [{ domain: '', servers: ['10.0.0.1'] }, '*: 10.0.0.1'],
  ])('dns %j -> %j', (dns, text) => {
    expect(dnsText(net({ id: '1', dns }))).toBe(text);
  });

  it.each([
    ['OK', 'ok', 'Made fast'],
    ['ok', 'wait', 'Requesting'],
    ['ACCESS_DENIED', 'wait', 'Requesting'],
    ['REQUESTING_CONFIGURATION', 'wait', 'Requesting'],
  ])('status %s -> %s pill', (status, variant, text) => {
    expect(statusPill(net({ id: '1', status }))).toEqual({ variant, text });
  });
});
