// Builders for the view tests, on top of the shared record builders: networks start
// without name, addresses and routes, peers without paths, so a case states what it needs.
import type { Moon, Network, NodeSettings, Peer, PeerPath, Route } from '../../../src/core/types';
import { configure } from '@testing-library/svelte';
import { network, path as basePath, peer as basePeer } from '../../fixtures';

// The suite runs beside native builds on two cores: give findBy/waitFor more than the default 1 s.
configure({ asyncUtilTimeout: 5000 });

export function net(over: Partial<Network> & { id: string }): Network {
  return network({ name: '', assignedAddresses: [], routes: [], ...over });
}

export function route(target: string, via: string | null = null, metric = 0): Route {
  return { target, via, metric };
}

export function path(address: string, flags: Partial<PeerPath> = {}): PeerPath {
  return basePath({ address, ...flags });
}

export function peer(over: Partial<Peer> & { address: string }): Peer {
  return basePeer({ latency: 10, paths: [], ...over });
}

export function moon(over: Partial<Moon> & { id: string }): Moon {
  return { timestamp: 0, waiting: false, roots: [], ...over };
}

export function nodeSettings(over: Partial<NodeSettings> = {}): NodeSettings {
  return {
    primaryPort: 9993,
    secondaryEnabled: false,
    secondaryPort: 0,
    tertiaryPort: 0,
    portMappingEnabled: true,
    allowTcpFallbackRelay: true,
    forceTcpRelay: false,
    ...over,
  };
}
