#!/usr/bin/python3
"""The program against a hostile page and a hostile desktop, end to end: a portal flooding colour-scheme
changes, calls over the size cap, and a page trying to send addresses to the desktop's handlers: only the
addresses the page's own links name leave, each on a real click.

The page is driven through the test build's page channel, as in roads_test.py; real clicks go through the
X server (XTEST). The desktop's handler of web and mail addresses is a recorder that writes down every
address it is given, so nothing real is ever launched.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_test  # noqa: E402
import roads_test  # noqa: E402
from e2e_test import DARK_BG, LIGHT_BG, wait_for  # noqa: E402

CAP = 1 << 20

# A call of exactly n bytes of JSON text, posted as the page's bridge posts it.
POST_OF_SIZE = r"""
const post = (n) => {
  const head = '{"cmd":"shell:version","args":{"p":"', tail = '"}}';
  const text = head + 'x'.repeat(n - head.length - tail.length) + tail;
  return window.webkit.messageHandlers.quellmar.postMessage(text).then(JSON.parse);
};
"""

# A link the size of a button, fixed at (20, 200) in the page, above everything else.
PLANT = r"""
const plant = (href, target) => {
  for (const old of document.querySelectorAll('a.qm-test')) old.remove();
  const a = document.createElement('a');
  a.className = 'qm-test';
  a.href = href;
  if (target) a.target = target;
  a.textContent = 'link';
  Object.assign(a.style, {position: 'fixed', left: '20px', top: '200px', width: '300px', height: '60px',
                          display: 'block', zIndex: '2147483647', background: '#f0f'});
  document.body.appendChild(a);
  return a;
};
"""

# The clicks the page has seen from the window system (not made by script), counted from the first call.
COUNT_TRUSTED_CLICKS = r"""
if (!window.qmClickCounter) {
  window.qmClickCounter = {count: 0};
  document.addEventListener('click', (e) => { if (e.isTrusted) window.qmClickCounter.count++; }, true);
}
return window.qmClickCounter.count;
"""


# The page's own outside addresses (config/outside-links.txt, the interface's About view and wizard).
REPO = os.path.dirname(os.path.dirname(HERE))
OUTSIDE_LINKS = os.path.join(REPO, "config", "outside-links.txt")
UI_SRC = os.path.join(REPO, "ui", "src")
SOURCE = "https://example.invalid/quellmar"
MAIL = "mailto:quellmar@example.invalid"
DOWNLOAD = "https://www.zerotier.com/download/"

# The middle of the page's link to `href`, in the window's coordinates, once it is in view.
PAGE_LINK_AT = r"""
const a = document.querySelector(`a[href="${href}"]`);
if (!a) return null;
a.scrollIntoView({block: 'center'});
const r = a.getBoundingClientRect();
return r.width > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;
"""


class Desktop(roads_test.Roads):
    """A session whose desktop hands web and mail addresses to a recorder."""

    def __init__(self, name, **kw):
        super().__init__(name, **kw)
        self.opened_log = os.path.join(self.logs, "opened.log")
        recorder = os.path.join(self.stubs, "qm-recorder")
        self._script(recorder, f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_log}'\n")
        apps = os.path.join(self.home, ".local", "share", "applications")
        os.makedirs(apps)
        schemes = ("https", "http", "mailto")
        with open(os.path.join(apps, "qm-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                    f"Exec={recorder} %u\n"
                    "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        config = os.path.join(self.home, ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=qm-recorder.desktop\n"
                                                         for s in schemes))

    def opened(self):
        return roads_test.read_text(self.opened_log).splitlines()

    def real_click_on_planted_link(self):
        # The press must reach the page before the next link is planted in the same place: on a
        # loaded machine the window system's events can still wait in the program's queue while the
        # page channel's next script runs, and the press would then land on the next link.
        before = self.page(COUNT_TRUSTED_CLICKS)
        self.click_in_window(170, 230)
        wait_for("the click in the page", lambda: self.page(COUNT_TRUSTED_CLICKS) > before)

    def real_click_on_page_link(self, href):
        at = self.page_until(f"the page's link to {href}", f"const href = {href!r};" + PAGE_LINK_AT)
        before = self.page(COUNT_TRUSTED_CLICKS)
        self.click_in_window(*at)
        wait_for("the click in the page", lambda: self.page(COUNT_TRUSTED_CLICKS) > before)


class Hardening(e2e_test.SessionTest):
    session_class = Desktop

    def test_a_flooding_portal_leaves_the_window_answering_with_the_last_scheme(self):
        s = self.session("portal-flood", portal="dark", token=False)
        s.start_program()
        s.wait_for_background(DARK_BG, "flood-before.png")
        portal = s.bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
        for last, dark, background in ((2, False, LIGHT_BG), (1, True, DARK_BG)):
            portal.Flood(5000, last, dbus_interface="org.quellmar.Test", timeout=e2e_test.PATIENCE * 5)
            # The flood is in the program's queue before this call: its answer means the interface
            # thread got through all of it.
            self.assertEqual(s.page("return 1 + 1"), 2)
            s.wait_for_background(background, f"flood-{last}.png")
            wait_for("the page's colour scheme",
                     lambda: s.page("return matchMedia('(prefers-color-scheme: dark)').matches") == dark)
        # One more change of the same value, then a window background taken after the page answers: the
        # program went through that change too and the last scheme is the one that stays.
        portal.Flood(1, 1, dbus_interface="org.quellmar.Test", timeout=e2e_test.PATIENCE * 5)
        self.assertEqual(s.page("return 1 + 1"), 2)
        s.wait_for_background(DARK_BG, "flood-after.png")
        self.assertTrue(s.page("return matchMedia('(prefers-color-scheme: dark)').matches"))

    def test_calls_over_the_cap_are_refused_and_the_window_goes_on(self):
        s = self.session("call-cap", token=False)
        s.start_program()
        s.page_until("the page", "return document.readyState === 'complete'")
        version = s.page(POST_OF_SIZE + "return await post(64)")
        self.assertIn("ok", version)
        too_large = {"refused": f"call refused: larger than {CAP} bytes"}
        self.assertEqual(s.page(POST_OF_SIZE + f"return await post({CAP})"), version)
        self.assertEqual(s.page(POST_OF_SIZE + f"return await post({CAP + 1})"), too_large)
        self.assertEqual(s.page(POST_OF_SIZE + f"return await post({32 * CAP})"), too_large)
        # A plain object (the call's value rather than its text) would have to be converted whole before
        # its size were known.
        self.assertEqual(s.page("return JSON.parse(await window.webkit.messageHandlers.quellmar.postMessage("
                                "{cmd: 'shell:version', args: {}}))"),
                         {"refused": "malformed call: expected {cmd, args}"})
        self.assertEqual(s.page(POST_OF_SIZE + "return await post(64)"), version)
        # Addresses up to 8 KiB are looked up (and not found here); longer ones are refused first.
        statuses = s.page("""
const origin = location.protocol + '//' + location.host + '/';
const fetchOf = (n) => fetch(origin + 'a'.repeat(n - origin.length)).then((r) => r.status);
return [await fetchOf(8192), await fetchOf(8193), await fetchOf(1 << 20)];""")
        self.assertEqual(statuses, [404, 414, 414])
        self.assertIsNone(s.program.poll())

    def test_only_the_pages_own_addresses_leave_and_only_on_a_real_click(self):
        s = self.session("external-opens")
        s.start_program()
        s.page_until("the page", "return document.readyState === 'complete' && !!document.body")
        wait_for("window", lambda: s.window_state() == "mapped")
        # Made by script, none of these comes from the person at the desktop, whatever the address.
        s.page(PLANT + f"""
plant({SOURCE!r}, '_blank').click();
plant({MAIL!r}).click();
plant('https://example.invalid/scripted-blank', '_blank').click();
window.open({SOURCE!r});
location.href = {MAIL!r};
return true;""")
        # A real click on a link to an address the page's own links do not name sends nothing.
        for href, target in (("https://example.invalid/real-click", "_blank"), ("mailto:real@example.invalid", ""),
                             ("http://127.0.0.1:9/real-http", "_blank"), (SOURCE + "/other", "_blank")):
            s.page(PLANT + f"plant({href!r}, {target!r}); return true")
            s.real_click_on_planted_link()
        # Nor does a link a script makes and clicks while a real click on anything else is under way.
        s.page(PLANT + """
plant('#nothing').addEventListener('click', (e) => e.preventDefault());
document.addEventListener('click', () => {
  for (const [href, target] of [['https://example.invalid/chosen', '_blank'],
                                ['mailto:someone@example.invalid?body=chosen', '']]) {
    const a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    document.body.appendChild(a);
    a.click();
  }
}, {capture: true, once: true});
return true;""")
        s.real_click_on_planted_link()
        s.page("for (const old of document.querySelectorAll('a.qm-test')) old.remove(); return true")

        # Each of the page's own links opens its address on a real click. The first to arrive is also the
        # sign that every click before it was decided: nothing else came first.
        s.page_until("the dashboard", "return !!document.querySelector('nav[aria-label=Main]')")
        s.page("return nav('About')")
        expected = []
        for href in (SOURCE, MAIL):
            s.real_click_on_page_link(href)
            expected.append(href)
            wait_for(f"{href} opened", lambda: len(s.opened()) >= len(expected))
            self.assertEqual(s.opened(), expected)

        # A real click on a link to one of those addresses sends that one address out, and none of the ten
        # more its click handler makes while the click is under way. The next real click on the page's
        # own link is the sign that the handler's clicks were all decided.
        s.page(PLANT + f"""
const link = plant({SOURCE!r}, '_blank');
link.addEventListener('click', () => {{
  for (let i = 0; i < 10; i++) {{
    const extra = document.createElement('a');
    extra.href = i % 2 ? {MAIL!r} : 'https://example.invalid/extra-' + i;
    extra.target = '_blank';
    document.body.appendChild(extra);
    extra.click();
  }}
}});
return true;""")
        s.real_click_on_planted_link()
        expected.append(SOURCE)
        wait_for("the address of the handler's click", lambda: len(s.opened()) >= len(expected))
        s.page("for (const old of document.querySelectorAll('a.qm-test')) old.remove(); return true")
        s.real_click_on_page_link(MAIL)
        expected.append(MAIL)
        wait_for("the page's own link after it", lambda: s.opened()[-1:] == [MAIL])
        self.assertEqual(s.opened(), expected)
        self.assertIsNone(s.program.poll())

    def test_the_list_of_outside_addresses_names_the_pages_own_links(self):
        listed = [line for line in roads_test.read_text(OUTSIDE_LINKS).splitlines()
                  if line and not line.startswith("#")]
        self.assertEqual(sorted(listed), sorted([SOURCE, MAIL, DOWNLOAD]))
        about = roads_test.read_text(os.path.join(UI_SRC, "views", "about.ts"))
        self.assertIn(f"sourceUrl: '{SOURCE}'", about)
        self.assertIn(f"email: '{MAIL[len('mailto:'):]}'", about)
        self.assertIn(f"DOWNLOAD_URL = '{DOWNLOAD}'",
                      roads_test.read_text(os.path.join(UI_SRC, "wizard", "SetupWizard.svelte")))


if __name__ == "__main__":
    e2e_test.main()
