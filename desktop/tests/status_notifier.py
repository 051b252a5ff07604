"""A stand-in status-notifier watcher on the session bus, and a reader of the indicators that
register with it: what a desktop's panel does with a tray icon, done over D-Bus so that a test can
read the real indicator's title, icon and menu (com.canonical.dbusmenu GetLayout) and click its
items (Event(id, "clicked")). A virtual display has no panel, so without this the indicator would
register nowhere. Needs python3-gi (Debian's python3)."""
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""
TIMEOUT_MS = 20000

# The shell's menus in its two modes, as a panel reads them, and the install's confirmation.
EMBEDDED_MENU = ["Mode: Embedded ⚡ (off)", "-", "Install as Service", "-", "Show Window", "Check for Updates", "-",
                 "Quit"]
EXTERNAL_MENU = ["Mode: External 🔗 (off)", "-", "Start Service", "Stop Service", "Uninstall Service", "-",
                 "Show Window", "Check for Updates", "-", "Quit"]
INSTALL_ASK = {"title": "Install Service", "kind": "info", "buttons": "yes_no",
               "text": "Install Corvane as a system service?\n\nThis will allow Corvane to run automatically at "
                       "login and continue running even when this app is closed."}



class Watcher:
    """Owns the watcher's name on the session bus and records every item that registers, as
    (bus name, object path), in order."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []
        self.lock = threading.Lock()
        self.loop = GLib.MainLoop()
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.registration = self.bus.register_object("/StatusNotifierWatcher", info, self._call, self._property, None)
        owned = threading.Event()
        self.owner = Gio.bus_own_name_on_connection(self.bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                                    lambda *_: owned.set(), None)
        self.thread = threading.Thread(target=self.loop.run, daemon=True)
        self.thread.start()
        assert owned.wait(TIMEOUT_MS / 1000), "the watcher's name was not granted"

    def close(self):
        Gio.bus_unown_name(self.owner)
        self.bus.unregister_object(self.registration)
        self.loop.quit()
        self.thread.join(10)

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # An item names its object path (its bus name is the caller) or its bus name.
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self.lock:
                self.items.append(item)
            connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item[0] + item[1],)))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self.lock:
                return GLib.Variant("as", [bus + path for bus, path in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def registered(self):
        with self.lock:
            return list(self.items)


class Indicator:
    """One registered item, read and clicked over the bus."""

    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, name, path

    def _call(self, path, interface, method, args, reply):
        return self.bus.call_sync(self.name, path, interface, method, args, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, TIMEOUT_MS, None).unpack()

    def property(self, name):
        return self._call(self.path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ITEM, name)),
                          "(v)")[0]

    def menu(self):
        """The menu's top-level entries as dicts: id, label, enabled, separator."""
        _, (_, _, children) = self._call(self.property("Menu"), MENU, "GetLayout",
                                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = []
        for child_id, props, _ in children:
            if not props.get("visible", True):
                continue
            entries.append({"id": child_id, "label": props.get("label", ""), "enabled": props.get("enabled", True),
                            "separator": props.get("type") == "separator"})
        return entries

    def labels(self):
        """The menu as text: each label ("(off)" after a disabled one), "-" for a separator."""
        return ["-" if e["separator"] else e["label"] + ("" if e["enabled"] else " (off)") for e in self.menu()]

    def click(self, label):
        found = [e for e in self.menu() if e["label"] == label]
        assert len(found) == 1, f"no single item {label!r} in {self.labels()}"
        self._call(self.property("Menu"), MENU, "Event",
                   GLib.Variant("(isvu)", (found[0]["id"], "clicked", GLib.Variant("s", ""), int(time.time()))), "()")


class ModuleWatcher:
    """The one Watcher of a test module's shells: made by the module's setUpModule (start), closed
    by its tearDownModule (close), and answering as that Watcher in between:
        WATCHER = ModuleWatcher()
        setUpModule, tearDownModule = WATCHER.start, WATCHER.close"""

    def __init__(self):
        self._watcher = None

    def start(self):
        self._watcher = Watcher()

    def close(self):
        self._watcher.close()

    def __getattr__(self, name):
        return getattr(self._watcher, name)


def wait_for_indicator(watcher, since, shell, title, menu):
    """The newest indicator registered with `watcher` after its first `since` items, once it shows
    `title` and `menu` (Indicator.labels()); waits as `shell` (a ShellProcess) waits, and a failed
    wait says what it saw last and the shell's warnings."""
    seen = []

    def shown():
        registered = watcher.registered()[since:]
        if not registered:
            return None
        found = Indicator(watcher.bus, *registered[-1])
        try:
            seen[:] = [registered, found.property("Title"), found.labels()]
        except GLib.Error as e:
            seen[:] = [registered, e.message]  # not serving its menu yet
            return None
        return found if seen[1:] == [title, menu] else None
    try:
        return shell.wait_for(shown, f"the tray showing {title!r} {menu}")
    except AssertionError as e:
        warnings = [line for line in shell.err.all() if "CRITICAL" in line or "WARNING" in line]
        raise AssertionError(f"{e}\nlast seen: {seen}\nwarnings:\n" + "\n".join(warnings[-20:])) from None
