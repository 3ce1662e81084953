#!/usr/bin/env python3
"""A tray for tests: a StatusNotifierWatcher that is also the one host, on
the session bus, speaking the real protocol. It reads the registered item's
properties and its menu through com.canonical.dbusmenu and clicks items.

Standard output, one JSON object a line:
  {"ready": true}                         the watcher owns its name
  {"item": SERVICE}                       an item registered
  {"menu": [{"id", "label", "type", "shortcut", "enabled"}, ...]}
  {"title": TEXT}  {"icon": NAME, "theme_path": FOLDER, "pixmaps": [[W, H], ...]}
  {"clicked": LABEL}  {"activated": true}  {"secondary": true}
  {"error": TEXT}
  {"host": true|false}                    a host came or went
Standard input, one command a line: "menu", "title", "icon", "click LABEL",
"activate" (the item's Activate, a left click), "secondary" (its
SecondaryActivate, a middle click), "host" and "unhost" (the host comes or
goes, as a panel starting or ending).

With --without-host it starts as a watcher alone, as a session has one
without a panel that shows items: IsStatusNotifierHostRegistered is false
until "host".
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def say(**what):
    sys.stdout.write(json.dumps(what) + "\n")
    sys.stdout.flush()


class Watcher(dbus.service.Object):
    def __init__(self, bus, with_host):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []
        self.with_host = with_host

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its object path, or its bus name.
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        entry = name + path
        if entry not in self.items:
            self.items.append(entry)
        self.StatusNotifierItemRegistered(entry)
        say(item=entry)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.with_host),
            "ProtocolVersion": dbus.Int32(0),
        }


class Host:
    def __init__(self, bus, watcher):
        self.bus = bus
        self.watcher = watcher

    def item(self):
        if not self.watcher.items:
            raise RuntimeError("no item is registered")
        entry = self.watcher.items[-1]
        name, path = entry.split("/", 1)
        return self.bus.get_object(name, "/" + path)

    def prop(self, name):
        return self.item().Get(ITEM, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def menu_object(self):
        item = self.item()
        path = self.prop("Menu")
        return self.bus.get_object(item.bus_name, path)

    def entries(self):
        _, layout = self.menu_object().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        out = []
        for child in layout[2]:
            ident, props, _ = child
            shortcut = props.get("shortcut")
            out.append({
                "id": int(ident),
                "label": str(props.get("label", "")),
                "type": str(props.get("type", "standard")),
                "enabled": bool(props.get("enabled", True)),
                "visible": bool(props.get("visible", True)),
                "shortcut": [[str(k) for k in combo] for combo in shortcut] if shortcut else [],
            })
        return out

    def click(self, label):
        for entry in self.entries():
            if entry["label"] == label:
                menu = self.menu_object()
                # Sent as tray hosts send it, without waiting for an answer:
                # an item that quits the program may end it before it replies.
                menu.Event(dbus.Int32(entry["id"]), "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(0), dbus_interface=MENU, ignore_reply=True)
                return
        raise RuntimeError("no menu item " + label)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, with_host="--without-host" not in sys.argv[1:])
    host = Host(bus, watcher)
    # The name last: items look for it, and must find the object there.
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    host_name = None

    def set_host(present):
        nonlocal host_name
        watcher.with_host = present
        if present:
            host_name = dbus.service.BusName("org.kde.StatusNotifierHost-test", bus)
            watcher.StatusNotifierHostRegistered()
        else:
            host_name = None
            watcher.StatusNotifierHostUnregistered()

    if watcher.with_host:
        set_host(True)
    loop = GLib.MainLoop()

    def on_line(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.strip().split(" ", 1)
        try:
            if words[0] == "menu":
                say(menu=host.entries())
            elif words[0] == "title":
                say(title=str(host.prop("Title")))
            elif words[0] == "icon":
                say(icon=str(host.prop("IconName")), theme_path=str(host.prop("IconThemePath")),
                    pixmaps=[[int(w), int(h)] for w, h, _ in host.prop("IconPixmap")])
            elif words[0] == "click":
                host.click(words[1])
                say(clicked=words[1])
            elif words[0] == "activate":
                host.item().Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
                say(activated=True)
            elif words[0] in ("host", "unhost"):
                set_host(words[0] == "host")
                say(host=watcher.with_host)
            elif words[0] == "secondary":
                host.item().SecondaryActivate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
                say(secondary=True)
        except Exception as failure:  # reported to the test, which decides
            say(error=str(failure))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    say(ready=True)
    loop.run()
    del name, host_name


if __name__ == "__main__":
    main()
