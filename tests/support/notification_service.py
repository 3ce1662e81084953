#!/usr/bin/env python3
"""A desktop notification service for tests: owns
org.freedesktop.Notifications on the session bus, as a desktop's
notification daemon does, and reports every notification it is sent.

Standard output, one JSON object a line:
  {"ready": true}                                  the service owns its name
  {"notify": {"app": NAME, "summary": TEXT, "body": TEXT, "icon": NAME}}
It ends when its standard input closes.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


def say(**what):
    sys.stdout.write(json.dumps(what) + "\n")
    sys.stdout.flush()


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces_id, icon, summary, body, actions, hints, timeout):
        self.last_id += 1
        say(notify={"app": str(app), "summary": str(summary), "body": str(body), "icon": str(icon)})
        return dbus.UInt32(self.last_id)

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ["vexlo-test-notifications", "vexlo", "1", "1.2"]

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, notification_id):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service = Notifications(bus)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, lambda *_: loop.quit() if not sys.stdin.readline() else True)
    say(ready=True)
    loop.run()
    del service, name


if __name__ == "__main__":
    main()
