#!/usr/bin/python3
"""What a screen reader meets in the real program (test build): an AT-SPI client on the desktop's own
accessibility bus (at-spi-bus-launcher, started on the session's bus when the program asks for it)
hears the page's messages and reads its accessible tree.

The web engine tells assistive technology of a line added to a live region (an
object:children-changed:add whose source carries container-live, the line's text with it), not of
text changed in place: the messages must arrive that way. And every text the page shows must be in
the tree, as a name or as text.
"""
import json
import os
import re
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_test  # noqa: E402
from e2e_test import Session, wait_for  # noqa: E402
from harness import read_jsonl  # noqa: E402

LISTENER = os.path.join(HERE, "atspi_listener.py")
VIEWS = ["Dashboard", "Networks", "Peers", "Looking Glass", "Moons", "Advanced", "Settings", "Help", "About"]
RESTART_FAILED = "elevation failed: Job for zerotier-one.service failed."

# The texts the page shows, one per rendered text node: nothing hidden, inside aria-hidden, in the
# screen-reader-only region, or inside an element named by its label instead of its text.
VISIBLE_TEXTS = r"""
const out = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const t = n.data.replace(/\s+/g, ' ').trim();
  const el = n.parentElement;
  if (t === '' || !el || el.closest('[aria-hidden="true"], .sr-only, script, style, [aria-label], [aria-labelledby]'))
    continue;
  if (getComputedStyle(el).visibility !== 'visible') continue;
  const range = document.createRange();
  range.selectNodeContents(n);
  if ([...range.getClientRects()].some((r) => r.width > 0 && r.height > 0)) out.push(t);
}
return out;
"""


def norm(text):
    return re.sub(r"\s+", " ", (text or "").replace("\ufffc", " ")).strip().casefold()


class Heard(Session):
    """A session whose program talks to assistive technology, with a listener on its bus."""

    def __init__(self, name, **kw):
        super().__init__(name, **kw)
        self.env.pop("NO_AT_BRIDGE", None)
        self.events = os.path.join(self.logs, "atspi-events.jsonl")
        self.tree_file = os.path.join(self.logs, "atspi-tree.json")
        ready = os.path.join(self.logs, "atspi-ready")
        self.spawn(["/usr/bin/python3", LISTENER, "--events", self.events, "--dump", self.tree_file,
                    "--ready", ready, "--app", "quellmar"])
        wait_for("the AT-SPI listener", lambda: os.path.exists(ready), self.patience)

    def tree(self):
        """The program's accessible tree, as the listener reads it now."""
        open(self.tree_file + ".want", "w").close()
        wait_for("the accessible tree", lambda: not os.path.exists(self.tree_file + ".want"), self.patience)
        with open(self.tree_file) as f:
            return json.load(f)

    def heard(self):
        """The texts of the lines added to live regions so far, in order."""
        return [norm(e["data"].get("text")) for e in read_jsonl(self.events)
                if e["type"] == "object:children-changed:add" and "container-live" in e.get("attributes", {})
                and isinstance(e.get("data"), dict)]


def page_strings(tree):
    """Names and texts of every object under the page's document."""
    out = []

    def walk(node, inside):
        inside = inside or node["role"] == "document web"
        if inside:
            out.extend(s for s in (node.get("name"), node.get("text")) if s)
        for child in node["children"]:
            walk(child, inside)
    for app in tree:
        walk(app, False)
    return out


def missing_texts(shown, tree):
    """The shown texts the tree holds fewer times than the page shows them."""
    joined = "\n".join(norm(t) for t in page_strings(tree))
    counts = {}
    for t in map(norm, shown):
        counts[t] = counts.get(t, 0) + 1
    return sorted(t for t, n in counts.items() if joined.count(t) < n)


class AtspiTest(e2e_test.SessionTest):
    session_class = Heard

    def hear(self, s, what, predicate):
        """Waits until the lines heard so far satisfy `predicate`; names them when they never do."""
        try:
            wait_for(what, lambda: predicate(s.heard()))
        except AssertionError:
            self.fail(f"{what}: never heard; heard only {s.heard()}")

    def copy_node_id(self, s):
        s.page("document.querySelector('[title=\"Copy node ID\"]').click(); return true")

    def test_messages_are_heard(self):
        s = self.session("atspi-messages")
        # Restart runs the elevated program, which fails.
        pkexec = os.path.join(e2e_test.ARGS.root, "pkexec")
        with open(pkexec, "w") as f:
            f.write("#!/bin/sh\necho 'Job for zerotier-one.service failed.' >&2\nexit 1\n")
        os.chmod(pkexec, 0o755)
        s.start_program()
        s.page_until("the dashboard", "return !!byText('Restart') && !byText('Restart').disabled")
        # A screen reader reads the window when it starts; the engine builds the page's accessible
        # objects, and tells of their changes, from the first time it is asked for them.
        s.tree()

        s.page("return click('Restart')")
        self.hear(s, "the failed restart", lambda heard: norm(RESTART_FAILED) in heard)

        # The node ID copies itself: "Copied" is heard, and again on a second copy.
        self.copy_node_id(s)
        self.hear(s, "Copied", lambda heard: heard.count("copied") >= 1)
        s.page_until("the tag gone", "return !document.querySelector('.copied-tag')")
        self.copy_node_id(s)
        self.hear(s, "Copied twice", lambda heard: heard.count("copied") >= 2)

        # Two messages at once: both are heard, neither replaces the other.
        s.page_until("Restart again and the tag gone",
                     "return !byText('Restart').disabled && !document.querySelector('.copied-tag')")
        before = len(s.heard())
        s.page("click('Restart'); document.querySelector('[title=\"Copy node ID\"]').click(); return true")
        self.hear(s, "both messages", lambda heard: len(heard) >= before + 2)
        self.assertEqual(sorted(s.heard()[before:]), ["copied", norm(RESTART_FAILED)])

        # The service stops answering: the banner is heard.
        os.killpg(s.api.proc.pid, signal.SIGTERM)
        s.api.proc.wait(timeout=s.patience)
        self.hear(s, "the banner", lambda heard: [t for t in heard if t.startswith("zerotier service is not responding")])

    def test_every_visible_text_is_in_the_tree(self):
        s = self.session("atspi-texts")
        s.write_reply("410_moons.json", e2e_test.fixture("078_B_moon_list_loaded.json"))
        s.start_program()
        s.page_until("the dashboard", "return !!byText('Restart')")
        lost = {}
        for view in VIEWS:
            s.page(f"return nav({json.dumps(view)})")
            s.page_until(f"the {view} view",
                         f"return document.querySelector('h1')?.textContent.trim() === {json.dumps(view)}")
            if view in ("Networks", "Moons"):
                # An open card shows its details too.
                s.page_until("a card", "return !!document.querySelector('.kelm .head')")
                s.page("document.querySelector('.kelm .head').click(); return true")
                s.page_until("the card open", "return !!document.querySelector('.kelm .detail')")
            last = []

            def complete():
                nonlocal last
                last = missing_texts(s.page(VISIBLE_TEXTS), s.tree())
                return not last
            try:
                # Texts that change meanwhile (the time of the last answer) are read again.
                wait_for(f"the {view} view's texts in the tree", complete, timeout=s.patience / 4, step=1)
            except AssertionError:
                lost[view] = last
        self.assertEqual(lost, {}, "shown but not in the accessible tree")


if __name__ == "__main__":
    e2e_test.main()
