# A desktop keyring that is there and never answers (as one still starting
# at login can be): owns the Secret Service's name on the session bus and
# keeps every call waiting. Prints "owned" once it holds the name.
import time

from gi.repository import Gio, GLib
XML = """<node>
<interface name="org.freedesktop.Secret.Service">
 <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="v" direction="out"/><arg type="o" direction="out"/></method>
 <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
</interface></node>"""
held = []
def call(conn, sender, path, iface, method, params, inv):
    held.append(inv)  # never answered
def get_prop(conn, sender, path, iface, name):
    time.sleep(3600)  # a property read holds the service still
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/org/freedesktop/secrets", node.interfaces[0], call, get_prop, None)
def owned(*a):
    print("owned", flush=True)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.MainLoop().run()
