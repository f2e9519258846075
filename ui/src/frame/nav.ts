import type { PageId } from '../core/types';

export interface NavItem {
  label: string;
  id: PageId;
}

/** The rail's items, in order; "wizard" has none. */
export const NAV_ITEMS: readonly NavItem[] = [
  { label: 'Dashboard', id: 'dashboard' },
  { label: 'Networks', id: 'networks' },
  { label: 'Peers', id: 'peers' },
  { label: 'Looking Glass', id: 'looking-glass' },
  { label: 'Moons', id: 'moons' },
  { label: 'Advanced', id: 'advanced' },
  { label: 'Settings', id: 'settings' },
  { label: 'Help', id: 'help' },
  { label: 'About', id: 'about' },
];
