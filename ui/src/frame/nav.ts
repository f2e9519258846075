import type { PageId } from '../core/types';

export interface NavItem {
  label: string;
  id: PageId;
}

/**
 * A page narrower than this (large text: 200 % in the smallest window is 450 CSS pixels wide) has
 * the rail narrowed to its icons and the views' rows wrapped, so that nothing needs sideways
 * scrolling. The style sheets repeat the width in their media queries.
 */
export const NARROW_QUERY = '(max-width: 700px)';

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
