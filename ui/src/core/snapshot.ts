import { listen } from './bridge';
import { getSnapshot } from './commands';
import { conn, lastOkMs, loaded, networks, peers, status } from './stores';
import type { ConnState, Network, NodeStatus, Peer } from './types';

let subscribed = false;

/**
 * Loads the UiSnapshot into the stores. The first successful load also subscribes to the four
 * change events, each subscription awaited before the next, once per page life.
 */
export async function loadSnapshot(): Promise<void> {
  const snap = await getSnapshot();
  status.set(snap.status);
  networks.set(snap.networks);
  peers.set(snap.peers);
  conn.set(snap.conn);
  lastOkMs.set(snap.lastOkMs);
  loaded.set(true);
  if (subscribed) return;
  // Marked before subscribing so a second load arriving meanwhile does not subscribe again.
  subscribed = true;
  await listen<NodeStatus | null>('status-changed', (e) => {
    status.set(e.payload);
    lastOkMs.set(Date.now());
  });
  await listen<Network[]>('networks-changed', (e) => {
    networks.set(e.payload);
    lastOkMs.set(Date.now());
  });
  await listen<Peer[]>('peers-changed', (e) => {
    peers.set(e.payload);
    lastOkMs.set(Date.now());
  });
  await listen<ConnState>('service-state-changed', (e) => {
    conn.set(e.payload);
  });
}
