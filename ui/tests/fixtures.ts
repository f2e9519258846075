// Small builders for the records the native side sends; every field has a plain default.
import type { ConnState, Network, NodeStatus, Peer, PeerPath, UiSnapshot, WizardReport } from '../src/core/types';

export function nodeStatus(o: Partial<NodeStatus> = {}): NodeStatus {
  return {
    address: 'a1b2c3d4e5',
    online: true,
    version: '1.14.2',
    tcpFallbackActive: false,
    publicIdentity: 'a1b2c3d4e5:0:0123456789abcdef',
    ...o,
  };
}

export function network(o: Partial<Network> = {}): Network {
  return {
    id: '8056c2e21c000001',
    name: 'home',
    status: 'OK',
    type: 'PRIVATE',
    mac: '32:aa:bb:cc:dd:ee',
    mtu: 2800,
    portDeviceName: 'ztabcdef12',
    assignedAddresses: ['10.147.17.5/24'],
    routes: [{ target: '10.147.17.0/24', via: null, metric: 0 }],
    dns: null,
    allowManaged: true,
    allowGlobal: false,
    allowDefault: false,
    allowDNS: false,
    ...o,
  };
}

export function path(o: Partial<PeerPath> = {}): PeerPath {
  return { address: '203.0.113.7/9993', active: true, expired: false, preferred: true, ...o };
}

export function peer(o: Partial<Peer> = {}): Peer {
  return { address: 'f00dbeef01', role: 'leaf', latency: 20, version: '1.14.2', paths: [path()], ...o };
}

export function snapshot(o: Partial<UiSnapshot> = {}): UiSnapshot {
  const conn: ConnState = { kind: 'ok' };
  return { status: nodeStatus(), networks: [network()], peers: [peer()], conn, lastOkMs: 1_700_000_000_000, ...o };
}

export function report(o: Partial<WizardReport> = {}): WizardReport {
  return { installed: true, serviceRunning: true, tokenFound: true, nodeReachable: true, ...o };
}
