// The peers and looking glass pipelines: a keystroke in the filter or a sort click
// must not re-derive the row values, and a store change must re-derive them once.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { loaded, networks, peers } from '../../../src/core';
import * as peerLogic from '../../../src/views/peers';
import * as lgLogic from '../../../src/views/lookingGlass';
import PeersView from '../../../src/views/PeersView.svelte';
import LookingGlassView from '../../../src/views/LookingGlassView.svelte';
import { installFakeBridge } from '../../fakeBridge';
import { net, path, peer, route } from './builders';

vi.mock('../../../src/views/peers', async (orig) => {
  const real = await orig<typeof import('../../../src/views/peers')>();
  return { ...real, deriveRows: vi.fn(real.deriveRows), sortRows: vi.fn(real.sortRows) };
});
vi.mock('../../../src/views/lookingGlass', async (orig) => {
  const real = await orig<typeof import('../../../src/views/lookingGlass')>();
  return { ...real, routeRows: vi.fn(real.routeRows) };
});

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  installFakeBridge(window);
  loaded.set(true);
  vi.mocked(peerLogic.deriveRows).mockClear();
  vi.mocked(peerLogic.sortRows).mockClear();
  vi.mocked(lgLogic.routeRows).mockClear();
});

describe('derived values', () => {
  it('peers: filter typing re-derives nothing, sorting only re-sorts, a store change re-derives once', async () => {
    peers.set(Array.from({ length: 50 }, (_, i) => peer({ address: `a${String(i).padStart(9, '0')}`, paths: [path('10.0.0.1/1')] })));
    render(PeersView);
    const derive = vi.mocked(peerLogic.deriveRows);
    const sort = vi.mocked(peerLogic.sortRows);
    expect([derive.mock.calls.length, sort.mock.calls.length]).toEqual([1, 1]);
    const filter = screen.getByLabelText('Filter peers — address, role, or path');
    for (const v of ['a', 'a0', 'a00']) await fireEvent.input(filter, { target: { value: v } });
    expect([derive.mock.calls.length, sort.mock.calls.length]).toEqual([1, 1]);
    await fireEvent.click(screen.getByRole('button', { name: /^Sort by Node/ }));
    expect([derive.mock.calls.length, sort.mock.calls.length]).toEqual([1, 2]);
    peers.set([peer({ address: 'b000000000' })]);
    await settle();
    expect([derive.mock.calls.length, sort.mock.calls.length]).toEqual([2, 3]);
  });

  it('looking glass: filter typing does not rebuild the route rows', async () => {
    networks.set([net({ id: '1', name: 'n', routes: [route('10.0.0.0/8'), route('fd00::/8')] })]);
    render(LookingGlassView);
    const rows = vi.mocked(lgLogic.routeRows);
    expect(rows.mock.calls.length).toBe(1);
    for (const v of ['1', '10', '10.']) await fireEvent.input(screen.getByLabelText('Filter routes…'), { target: { value: v } });
    expect(rows.mock.calls.length).toBe(1);
    networks.set([]);
    await settle();
    expect(rows.mock.calls.length).toBe(2);
  });
});
