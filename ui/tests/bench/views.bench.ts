// Cost of the list pipelines of the peers and looking glass pages at 1,000 items:
// run with `npx vitest bench --run tests/bench`.
import { bench, describe } from 'vitest';
import type { Network, Peer } from '../../src/core/types';
import { deriveRows, filterRows, sortRows } from '../../src/views/peers';
import { buildModel, routeRows } from '../../src/views/lookingGlass';

const peers: Peer[] = Array.from({ length: 1000 }, (_, i) => ({
  address: (0x1000000000 + i * 7919).toString(16).slice(-10),
  role: i % 50 === 0 ? 'planet' : i % 17 === 0 ? 'moon' : 'leaf',
  latency: i % 9 === 0 ? -1 : (i * 37) % 400,
  version: '1.14.1',
  paths:
    i % 5 === 0
      ? []
      : [
          { address: `10.${i % 256}.0.${i % 200}/9993`, active: true, expired: false, preferred: i % 3 !== 0 },
          { address: `fd00::${i.toString(16)}/9993`, active: true, expired: false, preferred: true },
        ],
}));

const networks: Network[] = Array.from({ length: 20 }, (_, n) => ({
  id: (0xabcdef0000000000n + BigInt(n)).toString(16),
  name: n % 4 === 0 ? '' : `net-${n}`,
  status: 'OK',
  type: 'PRIVATE',
  mac: '02:00:00:00:00:01',
  mtu: 2800,
  portDeviceName: `zt${n}`,
  assignedAddresses: [],
  routes: Array.from({ length: 50 }, (_, r) => ({
    target: r % 3 === 0 ? `fd${n}:${r}::/64` : `10.${n}.${r}.0/24`,
    via: r % 4 === 0 ? null : `10.${n}.0.1`,
    metric: 0,
  })),
  dns: null,
  allowManaged: true,
  allowGlobal: false,
  allowDefault: false,
  allowDNS: false,
}));

const rows = deriveRows(peers);
const sorted = sortRows(rows, 'latency', 'asc');
const routes = routeRows(networks);

describe('peers, 1,000 rows', () => {
  bench('derive rows (peers-changed)', () => void deriveRows(peers));
  bench('sort by latency', () => void sortRows(rows, 'latency', 'asc'));
  bench('sort by node', () => void sortRows(rows, 'node', 'desc'));
  bench('filter keystroke', () => void filterRows(sorted, 'direct 10.1'));
});

describe('looking glass, 1,000 routes', () => {
  bench('route rows (networks-changed)', () => void routeRows(networks));
  bench('filter + sort + split', () => void buildModel(routes, 'net 10.', 'destination', 'asc'));
  bench('sort by network, descending', () => void buildModel(routes, '', 'network', 'desc'));
});
