#!/usr/bin/python3
"""A stand-in for the desktop's screensaver service on a test's own session bus:
owns org.freedesktop.ScreenSaver and prints each call it gets, one line each
("Inhibit APP|REASON -> COOKIE", "UnInhibit COOKIE", ...), at once. Prints
"ready" once it holds the name."""
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.ScreenSaver"


class ScreenSaver(dbus.service.Object):
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True  # at /org/freedesktop/ScreenSaver and /ScreenSaver

    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/ScreenSaver")
        self.add_to_connection(bus, "/ScreenSaver")
        self.cookies = {}
        self.next_cookie = 1

    def say(self, line):
        print(line, flush=True)

    @dbus.service.method(NAME, in_signature="ss", out_signature="u", sender_keyword="sender")
    def Inhibit(self, app, reason, sender=None):
        cookie = self.next_cookie
        self.next_cookie += 1
        self.cookies[cookie] = sender
        self.say("Inhibit %s|%s -> %d" % (app, reason, cookie))
        return dbus.UInt32(cookie)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def UnInhibit(self, cookie):
        known = self.cookies.pop(int(cookie), None) is not None
        self.say("UnInhibit %d%s" % (cookie, "" if known else " (unknown)"))

    @dbus.service.method(NAME, in_signature="", out_signature="")
    def SimulateUserActivity(self):
        self.say("SimulateUserActivity")

    @dbus.service.method(NAME, in_signature="", out_signature="b")
    def GetActive(self):
        return False


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = ScreenSaver(bus)
    owner = dbus.service.BusName(NAME, bus, do_not_queue=True)  # held while the loop runs
    service.say("ready")
    GLib.MainLoop().run()
    return owner


if __name__ == "__main__":
    main()
