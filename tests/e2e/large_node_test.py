#!/usr/bin/python3
"""A node with thousands of peers, end to end: the fake service answers /peer with 1,500 and then
10,000 peers made from the real 1.14.1 leaf record of capture 088 (about 390 bytes each, so the
replies are 0.6 and 3.9 MB), and the program shows the node as it is, not as a service that does not
answer. Uses the sessions of e2e_test.py.
"""
import copy
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_test  # noqa: E402  (the sessions, fakes and helpers of the other end-to-end tests)
from e2e_test import Session, fixture  # noqa: E402


def peer_address(i):
    return f"{0x1000000000 + i * 7919:010x}"


def peer_list_capture(count):
    """The /peer capture of a node with `count` peers: the real leaf record with its preferred path,
    each copy with an address, latency and path address of its own."""
    capture = fixture("088_A_peer_list_with_leaf.json")
    leaf = next(p for p in json.loads(capture["response"]["body"]) if p["role"] == "LEAF")
    path = next(p for p in leaf["paths"] if p["preferred"])
    peers = []
    for i in range(count):
        peer = copy.deepcopy(leaf)
        peer.update(address=peer_address(i), latency=i % 300,
                    paths=[dict(path, address=f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}/9993")])
        peers.append(peer)
    capture["response"]["body"] = json.dumps(peers, separators=(",", ":"))
    capture["response"]["headers"].pop("Content-Length", None)
    return capture


# The dashboard's peer count, whether it says the service runs, and whether the banner of a service
# that does not answer is up.
DASHBOARD = """
const tile = [...document.querySelectorAll('.big')].find((b) => b.textContent.includes('peers'));
return {peers: tile ? tile.textContent.trim() : null,
        service: document.querySelector('.card.service .svc-state')?.textContent.trim() ?? null,
        banner: !!byText('Start service')};
"""


class LargeNodeTest(e2e_test.SessionTest):

    def test_thousands_of_peers_are_shown_as_they_are(self):
        s = self.session("large-node")
        s.write_reply("100_peers.json", peer_list_capture(1500))
        s.start_program()
        s.page_until("the dashboard with 1500 peers",
                     "const d = (() => {" + DASHBOARD + "})(); "
                     "return d.peers === '1500 peers' && d.service === 'Running' && !d.banner ? d : null")

        s.write_reply("101_peers.json", peer_list_capture(10000))
        s.page_until("the dashboard with 10000 peers",
                     "const d = (() => {" + DASHBOARD + "})(); "
                     "return d.peers === '10000 peers' && d.service === 'Running' && !d.banner ? d : null")

        # The Peers view holds all of them, draws a few, and its filter finds one among them.
        s.page("return nav('Peers')")
        s.page_until("the Peers view with 10000 peers",
                     "return document.querySelector('.rows')?.dataset.count === '10000'")
        drawn = s.page("return document.querySelectorAll('.rows .kelm').length")
        self.assertGreater(drawn, 0)
        self.assertLess(drawn, 200, "the view draws the visible part of the list, not every peer")
        last = peer_address(9999)
        s.page(f"fill('Filter peers — address, role, or path', {json.dumps(last)}); return true")
        s.page_until("the one peer the filter finds",
                     "const r = document.querySelector('.rows'); "
                     f"return r?.dataset.count === '1' && r.textContent.includes({json.dumps(last)})")
        s.screenshot("peers-10000-filtered.png")

        # Later polls go on being read: the program still follows the service.
        seen = len(s.api.requests())
        e2e_test.wait_for("two more polls of /peer",
                          lambda: sum(r["path"] == "/peer" for r in s.requests()[seen:]) >= 2)
        s.page("return nav('Dashboard')")
        s.page_until("the dashboard still at Running",
                     "const d = (() => {" + DASHBOARD + "})(); return d.service === 'Running' && !d.banner")


if __name__ == "__main__":
    # The same options as the other end-to-end tests; unittest runs this module's tests.
    e2e_test.main()
