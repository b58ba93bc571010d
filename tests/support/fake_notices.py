# The desktop's notification service on a test's own session bus: takes
# every notice and writes it as a JSON line to the file named first, and
# lets the test click one ("Click" on org.corvex.Test, which sends the
# service's ActionInvoked for it, as a click on the notice does). Prints
# "owned" once it holds the name.
import json
import sys

from gi.repository import Gio, GLib

XML = """<node>
<interface name="org.freedesktop.Notifications">
 <method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
 </method>
 <method name="CloseNotification"><arg type="u" direction="in"/></method>
 <method name="GetCapabilities"><arg type="as" direction="out"/></method>
 <method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
 </method>
 <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
 <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface>
<interface name="org.corvex.Test">
 <method name="Click"><arg type="u" direction="in"/></method>
</interface>
</node>"""

log = open(sys.argv[1], "a", buffering=1)
last = [0]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
node = Gio.DBusNodeInfo.new_for_xml(XML)


def call(conn, sender, path, iface, method, params, inv):
    if method == "Notify":
        app, _replaces, _icon, summary, body, actions, _hints, _timeout = params.unpack()
        last[0] += 1
        log.write(json.dumps({"id": last[0], "app": app, "summary": summary, "body": body, "actions": actions}) + "\n")
        inv.return_value(GLib.Variant("(u)", (last[0],)))
    elif method == "GetCapabilities":
        inv.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    elif method == "GetServerInformation":
        inv.return_value(GLib.Variant("(ssss)", ("test", "corvex", "1", "1.2")))
    elif method == "Click":
        (nid,) = params.unpack()
        conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                         GLib.Variant("(us)", (nid, "default")))
        inv.return_value(None)
    else:
        inv.return_value(None)


for i in node.interfaces:
    bus.register_object("/org/freedesktop/Notifications", i, call, None, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                               lambda *a: print("owned", flush=True), None)
GLib.MainLoop().run()
