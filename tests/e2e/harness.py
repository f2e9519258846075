"""The private desktop the program is run on by the end-to-end tests, the whole-program benches
(bench/common/program.py) and the real-service check (tests/real/drive.py).

A Session is one desktop: a session bus, an X server (Xvfb) or a headless weston, the D-Bus fakes of
dbus_fakes.py (tray host, notification server, desktop portal), a home of its own with its XDG
directories, and the programs started on it; it can serve the fake ZeroTier API (FakeApi), and it
drives the program through the X helper (qm-x11-helper: window states, clicks, screenshots), the tray
(StatusNotifierItem and dbusmenu on the bus) and the test build's page channel. Every process it starts
runs in a session of its own and is stopped by close().
"""
import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
DBUS_FAKES = os.path.join(HERE, "dbus_fakes.py")
TITLE = "QuellMar"  # the title of window "main"
# How long a step waits for something it expects: many times what it takes on a busy machine. A
# wait fails only when the thing never happens, never because it was slow.
PATIENCE = 60.0

# Helpers evaluated in the page before every script: find things by what the user sees.
PAGE_HELPERS = r"""
const visible = (el) => !!el && el.getClientRects().length > 0;
const buttons = (root = document) => [...root.querySelectorAll('button')].filter(visible);
const byText = (text, root = document) => buttons(root).find((b) => b.textContent.trim() === text);
const click = (text, root = document) => {
  const b = byText(text, root);
  if (!b) throw new Error('no button ' + JSON.stringify(text));
  if (b.disabled) throw new Error('button ' + JSON.stringify(text) + ' is disabled');
  b.click();
  return true;
};
const fill = (label, value) => {
  const input = document.querySelector(`input[aria-label="${label}"]`);
  if (!input) throw new Error('no field ' + label);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
};
const switchOf = (label, root = document) =>
  [...root.querySelectorAll('[role=switch]')].find((s) => s.getAttribute('aria-label') === label);
const flip = (label, root = document) => {
  const s = switchOf(label, root);
  if (!s) throw new Error('no switch ' + label);
  s.click();
  return true;
};
// The card (folded or not) whose head or body shows `what`, unfolded.
const cardOf = (what) => {
  const card = [...document.querySelectorAll('.kelm')].find((k) => k.textContent.includes(what));
  if (!card) return null;
  const head = card.querySelector('.head[aria-expanded]');
  if (head && head.getAttribute('aria-expanded') === 'false') head.click();
  return card;
};
const nav = (label) => click(label, document.querySelector('nav[aria-label=Main]'));
const text = () => document.body.innerText;
"""


def wait_for(what, predicate, timeout=PATIENCE, step=0.1, tolerate=()):
    """The predicate's first true value; AssertionError when none came within `timeout`. Exceptions of
    the `tolerate` kinds count as "not yet"."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = predicate()
        except tolerate as e:
            last = f"{type(e).__name__}: {e}"[:300]
        else:
            if last:
                return last
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def read_text(path, absent=FileNotFoundError):
    """The file's text, or "" while it does not exist (or on an error of the `absent` kinds)."""
    try:
        with open(path) as f:
            return f.read()
    except absent:
        return ""


def read_jsonl(path):
    return [json.loads(line) for line in read_text(path).splitlines() if line.strip()]


def stop(procs, timeout=5):
    """Ends processes started in sessions of their own (SIGTERM to each group, SIGKILL after
    `timeout` seconds), the last started first."""
    procs = list(reversed(procs))
    for p in procs:
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    for p in procs:
        try:
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()


def x11_helper(helper, env, *args, timeout=PATIENCE):
    return subprocess.run([helper, *args], env=env, capture_output=True, text=True, timeout=timeout)


def point_program_at(root, port=None, token=None):
    """What the test build finds in the service's data directory under `root` (the directory its
    QM_E2E_ROOT names): a port file and a token, or nothing. The rest of `root` stays."""
    zt = os.path.join(root, "zerotier-one")
    shutil.rmtree(zt, ignore_errors=True)
    os.makedirs(zt)
    if port is not None:
        with open(os.path.join(zt, "zerotier-one.port"), "w") as f:
            f.write(str(port))
    if token is not None:
        with open(os.path.join(zt, "authtoken.secret"), "w") as f:
            f.write(token)


def write_lifecycle(home, settings):
    """The program's start-up settings (lifecycle.json) in `home`."""
    cfg = os.path.join(home, ".config", "quellmar")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "lifecycle.json"), "w") as f:
        json.dump(settings, f)


def dbusmenu_text(label):
    """What a tray host shows for a dbusmenu label, and its access key (None without one): "__" is one
    underscore, any other underscore is dropped and the first of them marks the next character."""
    out, key, i = [], None, 0
    while i < len(label):
        if label[i] == "_":
            if label[i + 1:i + 2] == "_":
                out.append("_")
                i += 2
                continue
            if key is None and i + 1 < len(label):
                key = label[i + 1]
            i += 1
            continue
        out.append(label[i])
        i += 1
    return "".join(out), key


class FakeApi:
    """fake-zerotier on 127.0.0.1, answering from the replies in `directory`/replies (files in the
    fixtures' format; a later file for the same request wins) and logging every request it answers."""

    def __init__(self, fake, directory, token, log=None):
        self.fake, self.token = fake, token
        self.dir = directory
        self.replies = os.path.join(directory, "replies")
        os.makedirs(self.replies, mode=0o700, exist_ok=True)
        self.log = log or os.path.join(directory, "api.jsonl")
        self.port_file = os.path.join(directory, "port")
        self.proc = None
        self.port = None

    def start(self, port=None):
        """Starts the fake service, on `port` or on a free one that it reports."""
        argv = [self.fake, "--dir", self.replies, "--token", self.token, "--log", self.log]
        argv += ["--port", str(port)] if port else ["--port-file", self.port_file]
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, start_new_session=True)
        self.port = port or int(wait_for("fake API port", lambda: read_text(self.port_file).strip()))
        return self.proc

    def write_reply(self, name, capture):
        tmp = os.path.join(self.replies, name + ".tmp")
        with open(tmp, "w") as f:
            json.dump(capture, f)
        os.rename(tmp, os.path.join(self.replies, name))

    def requests(self):
        return read_jsonl(self.log)

    def count(self, path):
        """How many requests for `path` were answered so far (read without parsing every line)."""
        needle = f'"path":"{path}"'
        return sum(needle in line for line in read_text(self.log).splitlines())

    def close(self):
        if self.proc:
            stop([self.proc])


class PageChannel:
    """The test build's page channel on a session bus: the object that runs a script (the body of an
    async function) in the page of window "main" and answers with the JSON text of its result. Every
    test, bench and check that runs script in the page goes through this one."""

    BUS_NAME = "com.tolvik.quellmar.TestPage"
    INTERFACE = "org.quellmar.TestPage"

    def __init__(self, bus, patience=PATIENCE):
        self.bus, self.patience = bus, patience

    def run(self, body, timeout=None):
        """The script's result; a DBusException while the page or the channel is not there."""
        obj = self.bus.get_object(self.BUS_NAME, "/")
        return json.loads(str(obj.Run(body, dbus_interface=self.INTERFACE, timeout=timeout or self.patience)))

    def until(self, what, body, timeout=None):
        """The script's first truthy result, run again while the page or the channel is not there yet."""
        def attempt():
            try:
                return self.run(body)
            except dbus.exceptions.DBusException:
                return None
        return wait_for(what, attempt, timeout=timeout or self.patience, step=0.2)


class Session:
    """One private desktop and the programs on it.

    tools: where the programs are (.program: the test build, .x11: the X helper, .fake: the fake
    service), as the tests' and the benches' options give them. workdir: the session's directory
    (default: a new one, removed by close()). home: the HOME (default: one in the session's directory).
    root: the test build's data directory, which QM_E2E_ROOT names to every program of the session
    (default: "e2e-root" in the session's directory; .root holds it: the service's data directory
    "zerotier-one" and the elevation program "pkexec" go there). user: run everything as that user (the caller being
    root; the bus then lets root in too). backend: "x11" (Xvfb, on display `display` when given, else the
    first free one) or "wayland" (a headless weston).
    log: the file the desktop's processes write to (default: the caller's output).
    """

    def __init__(self, name, tools, *, workdir=None, home=None, user=None, backend="x11",
                 screen="1280x1024x24", portal="none", watcher=False, notifications=False, lifecycle=None,
                 artifacts=None, log=None, patience=PATIENCE, root=None, display=None):
        self.name, self.tools, self.backend, self.log, self.patience = name, tools, backend, log, patience
        self.procs = []
        self.program = None
        self.api = None
        self._bus = None
        self._page_channel = None
        self.page_prelude = PAGE_HELPERS
        self.owns_dir = workdir is None
        self.dir = workdir or tempfile.mkdtemp(prefix=f"qm-e2e-{name}-")
        self.artifacts = artifacts or self.dir
        os.makedirs(self.artifacts, exist_ok=True)
        self.home = home or os.path.join(self.dir, "home")
        self.run_dir = os.path.join(self.dir, "run")
        self.logs = os.path.join(self.dir, "logs")
        self.root = root or os.path.join(self.dir, "e2e-root")
        self.uid = pwd.getpwnam(user).pw_uid if user else None
        for d in (self.home, self.run_dir, self.logs):
            os.makedirs(d, mode=0o700, exist_ok=True)
        os.makedirs(self.root, exist_ok=True)
        if self.uid is not None:
            for d in (self.dir, self.run_dir, self.logs):
                os.chown(d, self.uid, self.uid)
        self.env = {"PATH": "/usr/local/bin:/usr/bin:/bin" if user else os.environ.get("PATH", "/usr/bin:/bin"),
                    **self.home_env(), "XDG_RUNTIME_DIR": self.run_dir, "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8",
                    "QM_E2E_ROOT": self.root}
        if user:
            self.env.update(USER=user, LOGNAME=user)
        try:
            if lifecycle is not None:
                write_lifecycle(self.home, lifecycle)
            self._start_bus()
            self.env.update(self._start_weston() if backend == "wayland" else self._start_xvfb(screen, display))
            fakes = ["/usr/bin/python3", DBUS_FAKES, "--log", self.logs, "--portal", portal]
            if watcher:
                fakes.append("--watcher")
            if notifications:
                fakes.append("--notifications")
            self.spawn(fakes)
            wait_for("D-Bus fakes", lambda: os.path.exists(os.path.join(self.logs, "ready")), self.patience)
        except BaseException:
            self.close()
            raise

    def home_env(self):
        """The session's home and XDG directories. Mesa's shader cache, for one, goes to the account's
        home from the password database, not to $HOME, unless XDG_CACHE_HOME names another place."""
        return {"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
                "XDG_STATE_HOME": os.path.join(self.home, ".local", "state")}

    def spawn(self, argv, env=None, **kw):
        """Starts a process of the desktop (as the session's user, in a session of its own)."""
        if self.uid is not None:
            argv = ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups", "--", *argv]
            kw.setdefault("cwd", self.home)
        out = open(self.log, "ab") if self.log else None
        if out:
            kw.setdefault("stdout", out)
            kw.setdefault("stderr", out)
        try:
            p = subprocess.Popen(argv, env=env or self.env, start_new_session=True, **kw)
        finally:
            if out:
                out.close()
        self.procs.append(p)
        return p

    def _start_bus(self):
        # At a path of its own; a session of another user's lets root (this process) in too.
        argv = ["dbus-daemon", "--nofork", "--print-address=1", "--address",
                "unix:path=" + os.path.join(self.run_dir, "bus")]
        if self.uid is None:
            argv.append("--session")
        else:
            conf = os.path.join(self.dir, "session.conf")
            with open(conf, "w") as f:
                f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"\n'
                        ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                        '<busconfig><include>/usr/share/dbus-1/session.conf</include>'
                        '<policy context="default"><allow user="root"/></policy></busconfig>\n')
            argv += ["--config-file", conf]
        bus = self.spawn(argv, stdout=subprocess.PIPE)
        self.address = bus.stdout.readline().decode().strip()
        assert self.address, "no bus address"
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.address

    def _start_xvfb(self, screen, number=None):
        r, w = os.pipe()
        where = [f":{number}"] if number is not None else []
        self.spawn(["Xvfb", *where, "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                   pass_fds=(w,), **({} if self.log else {"stderr": subprocess.DEVNULL}))
        os.close(w)
        with os.fdopen(r) as f:
            display = f.readline().strip()
        assert display, "Xvfb gave no display"
        return {"DISPLAY": ":" + display, "GDK_BACKEND": "x11"}

    def _start_weston(self):
        """A headless weston (software renderer, no outputs to show) with its socket in this session's
        XDG_RUNTIME_DIR; the kiosk shell shows each window over the whole output."""
        socket = "qm-wayland-0"
        log = os.path.join(self.artifacts, "weston.log")
        weston = self.spawn(["weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so",
                             "--width=1280", "--height=1024", "--idle-time=0", "--socket=" + socket,
                             "--log=" + log],
                            env={"PATH": self.env["PATH"], **self.home_env(), "XDG_RUNTIME_DIR": self.run_dir},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            if weston.poll() is not None:
                raise AssertionError(f"weston ended with {weston.returncode}; see {log}")
            return os.path.exists(os.path.join(self.run_dir, socket))
        # Loading its modules on a busy machine can take a while: the socket comes only after them.
        wait_for("the compositor's socket", listening, timeout=4 * self.patience)
        return {"WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland"}

    @property
    def bus(self):
        """A connection of this process to the session's bus."""
        if self._bus is None:
            self._bus = dbus.bus.BusConnection(self.address)
        return self._bus

    # --- the service and the program ---

    def serve(self, token, replies, give_token=True):
        """The fake API in this session, answering with `replies` ({file name: capture}), and the test
        build's data directory pointing at it (with the service's token when give_token)."""
        self.api = FakeApi(self.tools.fake, self.dir, token, log=os.path.join(self.logs, "api.jsonl"))
        for name, capture in replies.items():
            self.api.write_reply(name, capture)
        self.procs.append(self.api.start())
        point_program_at(self.root, self.api.port, token if give_token else None)

    def write_reply(self, name, capture):
        self.api.write_reply(name, capture)

    def requests(self):
        return self.api.requests()

    def start_program(self, argv=None, env=None, log=None):
        """Starts the program (the test build unless argv names another) on this desktop, its output
        appended to `log` (default: program.log in the artifacts)."""
        with open(log or os.path.join(self.artifacts, "program.log"), "ab") as out:
            self.program = self.spawn(argv or [self.tools.program], env={**self.env, **(env or {})},
                                      stdout=out, stderr=subprocess.STDOUT)
        return self.program

    def launch_again(self):
        """Runs a second instance to its end and returns its exit status."""
        return subprocess.run([self.tools.program], env=self.env, timeout=self.patience, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode

    # --- the window, through the X server ---

    def x11(self, *args):
        return x11_helper(self.tools.x11, self.env, *args, timeout=self.patience)

    def close_window(self):
        """Asks window "main" to close, as a window manager's close button does."""
        assert self.x11("close", TITLE).returncode == 0

    def close_and_wait_for_exit(self):
        """Closes window "main" and returns the program's exit status."""
        self.close_window()
        return self.program.wait(timeout=self.patience)

    def window_state(self):
        return self.x11("state", TITLE).stdout.strip()

    def window_geometry(self):
        """(x, y, width, height) of window "main" on the screen."""
        x, y, w, h = map(int, self.x11("geometry", TITLE).stdout.split())
        return x, y, w, h

    def screenshot(self, name):
        path = os.path.join(self.artifacts, name)
        assert self.x11("shot", path).returncode == 0
        return path

    def click_in_window(self, dx, dy):
        """Left click at (dx, dy) of window "main", through the X server as a pointer would."""
        x, y, _, _ = self.window_geometry()
        assert self.x11("click", f"{x + dx},{y + dy}").returncode == 0

    # --- the page, through the test build's page channel ---

    @property
    def page_channel(self):
        """The page channel on this session's bus, scripts sent as they are."""
        if self._page_channel is None:
            self._page_channel = PageChannel(self.bus, self.patience)
        return self._page_channel

    def page(self, body, timeout=None):
        """Runs `body` (the body of an async function, with the page prelude in scope) in the page."""
        return self.page_channel.run(self.page_prelude + body, timeout)

    def page_until(self, what, body, timeout=None):
        return self.page_channel.until(what, self.page_prelude + body, timeout)

    # --- the desktop's side: notifications and the tray (StatusNotifierItem + dbusmenu) ---

    def notes(self):
        return read_jsonl(os.path.join(self.logs, "notifications.jsonl"))

    def tray_item(self):
        regs = read_jsonl(os.path.join(self.logs, "watcher.jsonl"))
        return (regs[-1]["name"], regs[-1]["path"]) if regs else None

    def tray_props(self):
        name, path = self.tray_item()
        return self.bus.get_object(name, path).GetAll("org.kde.StatusNotifierItem", dbus_interface=dbus.PROPERTIES_IFACE)

    def menu(self):
        name, _ = self.tray_item()
        return self.bus.get_object(name, self.tray_props()["Menu"])

    def menu_layout(self):
        """(dbusmenu id, properties) of the visible top-level entries, as they are on the bus."""
        _, layout = self.menu().GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
        out = []
        for child in layout[2]:
            cid, props = int(child[0]), dict(child[1])
            if props.get("visible", True) is False or props.get("visible", 1) == 0:
                continue
            out.append((cid, props))
        return out

    def menu_entries(self):
        """(dbusmenu id, text a tray host shows or '-' for a separator, enabled) of the top level."""
        out = []
        for cid, props in self.menu_layout():
            if props.get("type") == "separator":
                out.append((cid, "-", True))
            else:
                out.append((cid, dbusmenu_text(str(props.get("label", "")))[0], bool(props.get("enabled", True))))
        return out

    def menu_labels(self):
        try:
            return [label for _, label, _ in self.menu_entries()]
        except dbus.exceptions.DBusException:
            return []

    def restart_watcher(self):
        """Ends the tray host's watcher and starts a new one under a new connection."""
        self.bus.call_blocking("org.quellmar.Test.Watcher", "/org/quellmar/Test/Watcher",
                               "org.quellmar.Test.Watcher", "Restart", "", ())

    def click(self, label):
        for cid, text, _ in self.menu_entries():
            if text == label:
                try:
                    self.menu().Event(dbus.Int32(cid), "clicked", dbus.String("", variant_level=1),
                                      dbus.UInt32(0), dbus_interface="com.canonical.dbusmenu")
                except dbus.exceptions.DBusException as e:
                    # "Quit" may end the program before the menu's reply leaves it; the caller
                    # checks how the program ended.
                    if label != "Quit" or e.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                        raise
                return
        raise AssertionError(f"no menu item {label!r} in {self.menu_labels()}")

    def close(self, timeout=5):
        stop(self.procs, timeout)
        if self.owns_dir:
            shutil.rmtree(self.dir, ignore_errors=True)
