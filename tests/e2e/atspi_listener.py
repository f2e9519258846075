#!/usr/bin/python3
"""What a screen reader hears of the program: an AT-SPI client on the desktop's accessibility bus.

Run on the session's bus (DBUS_SESSION_BUS_ADDRESS of the desktop): it logs every object, window and
focus event as one JSON line to `--events`, and on request writes the accessible tree of the
applications whose name contains `--app` as JSON: a request is a file `<--dump>.want`, answered by
`<--dump>` (written whole, then the request removed).
"""
import argparse
import json
import os
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

EVENTS = ["object:", "window:", "focus:"]


def safe(call, default=None):
    try:
        return call()
    except Exception:  # an object gone while it is read
        return default


def text_of(acc):
    t = safe(acc.get_text_iface)
    if t is None:
        return None
    n = safe(lambda: Atspi.Text.get_character_count(t), 0)
    return safe(lambda: Atspi.Text.get_text(t, 0, n), None) if n else ""


def describe(acc):
    if acc is None:
        return None
    return {"role": safe(acc.get_role_name, "?"), "name": safe(acc.get_name, ""),
            "description": safe(acc.get_description, "")}


def node(acc, depth=0):
    out = describe(acc)
    out["text"] = text_of(acc)
    states = safe(lambda: acc.get_state_set().get_states(), []) or []
    out["states"] = sorted(Atspi.StateType(s).value_nick for s in states)
    attrs = safe(acc.get_attributes, {}) or {}
    out["attributes"] = dict(attrs)
    relations = []
    for rel in safe(acc.get_relation_set, []) or []:
        kind = Atspi.RelationType(rel.get_relation_type()).value_nick
        for i in range(rel.get_n_targets()):
            target = rel.get_target(i)
            relations.append([kind, safe(target.get_name, ""), text_of(target)])
    out["relations"] = relations
    children = []
    if depth < 200:
        for i in range(safe(acc.get_child_count, 0) or 0):
            child = safe(lambda: acc.get_child_at_index(i))
            if child is not None:
                children.append(node(child, depth + 1))
    out["children"] = children
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--events", required=True)
    ap.add_argument("--dump", required=True)
    ap.add_argument("--app", default="quellmar")
    ap.add_argument("--ready", required=True)
    args = ap.parse_args()
    Atspi.init()
    log = open(args.events, "a", buffering=1)

    def on_event(event):
        record = {"type": event.type, "detail1": event.detail1, "detail2": event.detail2,
                  "source": describe(event.source)}
        value = event.any_data
        if isinstance(value, (str, int, float, bool)):
            record["data"] = value
        elif isinstance(value, Atspi.Accessible):
            record["data"] = describe(value)
            record["data"]["text"] = text_of(value)
        record["attributes"] = dict(safe(event.source.get_attributes, {}) or {})
        if event.type.startswith("object:text-changed") or event.type.startswith("object:text-"):
            record["text"] = text_of(event.source)
        log.write(json.dumps(record) + "\n")

    listener = Atspi.EventListener.new(on_event)
    for kind in EVENTS:
        listener.register(kind)

    def serve():
        want = args.dump + ".want"
        if os.path.exists(want):
            desktop = Atspi.get_desktop(0)
            apps = []
            for i in range(desktop.get_child_count()):
                app = safe(lambda: desktop.get_child_at_index(i))
                if app is not None and args.app in (safe(app.get_name, "") or "").lower():
                    apps.append(node(app))
            tmp = args.dump + ".tmp"
            with open(tmp, "w") as f:
                json.dump(apps, f)
            os.rename(tmp, args.dump)
            os.unlink(want)
        return True

    GLib.timeout_add(100, serve)
    open(args.ready, "w").close()
    Atspi.event_main()


if __name__ == "__main__":
    sys.exit(main())
