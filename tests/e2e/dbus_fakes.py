#!/usr/bin/python3
"""D-Bus doubles for the end-to-end tests, on the bus named by DBUS_SESSION_BUS_ADDRESS.

  dbus_fakes.py --log DIR [--watcher] [--notifications] [--portal dark|light|none]

--watcher        org.kde.StatusNotifierWatcher (tray host); registrations go to DIR/watcher.jsonl; the
                 test interface org.quellmar.Test.Watcher.Restart() (name org.quellmar.Test.Watcher)
                 ends it and starts a new one on a new connection, as a panel restart does
--notifications  org.freedesktop.Notifications; every Notify goes to DIR/notifications.jsonl
--portal         org.freedesktop.portal.Desktop with the Settings interface answering color-scheme;
                 the test interface org.quellmar.Test.SetScheme(u) changes it and emits SettingChanged;
                 Flood(u count, u last) sends count changes, the last one last
Writes DIR/ready once every name is owned.
"""
import argparse
import json
import os

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER_IFACE = "org.kde.StatusNotifierWatcher"


def append(path, record):
    with open(path, "a") as f:
        f.write(json.dumps(record) + "\n")


class Watcher(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.log = log
        self.items = []

    @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        self.items.append(name + path)
        append(self.log, {"sender": str(sender), "service": str(service), "name": str(name), "path": str(path)})
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        return self.props()[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return self.props()


class WatcherHost:
    """The watcher on a connection of its own: a restart drops the name's owner and a new unique name
    takes it, as when the panel process ends and a new one starts."""

    def __init__(self, address, log):
        self.address = address
        self.log = log
        self.start()

    def start(self):
        self.conn = dbus.bus.BusConnection(self.address)
        self.watcher = Watcher(self.conn, self.log)
        self.name = dbus.service.BusName(WATCHER_IFACE, self.conn)
        return False

    def restart(self):
        self.watcher.remove_from_connection()
        self.name = None
        self.conn.close()
        GLib.timeout_add(300, self.start)


class WatcherControl(dbus.service.Object):
    def __init__(self, bus, host):
        super().__init__(bus, "/org/quellmar/Test/Watcher")
        self.host = host

    @dbus.service.method("org.quellmar.Test.Watcher", in_signature="", out_signature="")
    def Restart(self):
        self.host.restart()


class Notifications(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.next_id = 1

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        append(self.log, {"app": str(app_name), "summary": str(summary), "body": str(body), "icon": str(app_icon),
                          "hints": {str(k): str(v) for k, v in hints.items()}})
        self.next_id += 1
        return dbus.UInt32(self.next_id - 1)

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "test", "1", "1.2")

    @dbus.service.method("org.freedesktop.Notifications", in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.scheme = scheme

    @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss", out_signature="v")
    def ReadOne(self, ns, key):
        if ns == "org.freedesktop.appearance" and key == "color-scheme":
            return dbus.UInt32(self.scheme, variant_level=1)
        raise dbus.exceptions.DBusException("not found", name="org.freedesktop.portal.Error.NotFound")

    @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss", out_signature="v")
    def Read(self, ns, key):
        return self.ReadOne(ns, key)

    @dbus.service.signal("org.freedesktop.portal.Settings", signature="ssv")
    def SettingChanged(self, ns, key, value):
        pass

    @dbus.service.method("org.quellmar.Test", in_signature="u", out_signature="")
    def SetScheme(self, scheme):
        self.scheme = int(scheme)
        self.SettingChanged("org.freedesktop.appearance", "color-scheme", dbus.UInt32(self.scheme, variant_level=1))

    @dbus.service.method("org.quellmar.Test", in_signature="uu", out_signature="")
    def Flood(self, count, last):
        """Sends `count` colour-scheme changes, dark and light by turns, the last one `last`."""
        self.scheme = int(last)
        for i in range(int(count)):
            scheme = self.scheme if (count - 1 - i) % 2 == 0 else 3 - self.scheme
            self.SettingChanged("org.freedesktop.appearance", "color-scheme", dbus.UInt32(scheme, variant_level=1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--watcher", action="store_true")
    ap.add_argument("--notifications", action="store_true")
    ap.add_argument("--portal", choices=["dark", "light", "none"], default="none")
    a = ap.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = []
    if a.watcher:
        host = WatcherHost(os.environ["DBUS_SESSION_BUS_ADDRESS"], os.path.join(a.log, "watcher.jsonl"))
        keep.append(host)
        keep.append(WatcherControl(bus, host))
        keep.append(dbus.service.BusName("org.quellmar.Test.Watcher", bus))
    if a.notifications:
        keep.append(Notifications(bus, os.path.join(a.log, "notifications.jsonl")))
        keep.append(dbus.service.BusName("org.freedesktop.Notifications", bus))
    if a.portal != "none":
        keep.append(Portal(bus, 1 if a.portal == "dark" else 2))
        keep.append(dbus.service.BusName("org.freedesktop.portal.Desktop", bus))
    open(os.path.join(a.log, "ready"), "w").close()
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
