#!/usr/bin/python3
"""A stand-in for the service manager on a private message bus, for the browser test of the pickers.

    fake_service_bus.py BUS_ADDRESS "Display name" ...

Owns the manager's well-known name on the bus at BUS_ADDRESS (a private dbus-daemon the test started)
and answers the three calls that listing services makes: the manager's Version property, the loaded
service units (one per display name given, all running) and the unit files (none). Prints "ready"
once the name is owned and serves until it is terminated.
"""

import sys

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.systemd1"
PATH = "/org/freedesktop/systemd1"
MANAGER = NAME + ".Manager"


class Manager(dbus.service.Object):
    def __init__(self, bus, displays):
        super().__init__(bus, PATH)
        self.displays = displays

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == MANAGER and prop == "Version":
            return dbus.String("252", variant_level=1)
        raise dbus.exceptions.DBusException("unknown property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(MANAGER, in_signature="asas", out_signature="a(ssssssouso)")
    def ListUnitsByPatterns(self, states, patterns):
        units = []
        for i, display in enumerate(self.displays):
            key = "picker-test-%d" % i
            units.append((key + ".service", display, "loaded", "active", "running", "",
                          dbus.ObjectPath(PATH + "/unit/" + key.replace("-", "_")), dbus.UInt32(0), "",
                          dbus.ObjectPath("/")))
        return dbus.Array(units, signature="(ssssssouso)")

    @dbus.service.method(MANAGER, in_signature="asas", out_signature="a(ss)")
    def ListUnitFilesByPatterns(self, states, patterns):
        return dbus.Array([], signature="(ss)")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    bus.request_name(NAME)
    manager = Manager(bus, sys.argv[2:])
    print("ready", flush=True)
    GLib.MainLoop().run()
    del manager


if __name__ == "__main__":
    main()
