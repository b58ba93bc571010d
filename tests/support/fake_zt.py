#!/usr/bin/python3
"""Stand-in for the ZeroTier One service's local API, for tests.

Serves on 127.0.0.1 the requests the client makes (GET /status, GET /network,
POST /network/<id>, DELETE /network/<id>), each checked against the token in
<home>/authtoken.secret ("X-ZT1-Auth", 401 otherwise). A second port takes
control requests from the test and from the stand-in systemctl:

  PUT  /networks       replace the joined networks (list of partial records)
  GET  /networks       the joined networks
  PUT  /fail-delete    network ids whose DELETE answers 500
  GET  /requests       every service request seen: method, path, auth header
  PUT  /svc            {"start_delay": s, "never_start": b, "never_stop": b}
  GET  /svc            {"state", "calls", "up_at"}
  GET  /svc/state      "active", "inactive" or "activating"
  POST /svc/stop       stop listening (unless never_stop)
  POST /svc/start      listen again after start_delay (never with never_start)

Prints "PORTS <service port> <control port>" once both listen.
"""
import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

NETWORK_DEFAULTS = {
    "allowDefault": False,
    "allowGlobal": False,
    "allowManaged": True,
    "assignedAddresses": [],
    "bridge": False,
    "broadcastEnabled": True,
    "dhcp": False,
    "id": "",
    "mac": "",
    "mtu": 2800,
    "name": "",
    "netconfRevision": 0,
    "nwid": "",
    "portDeviceName": "",
    "portError": 0,
    "routes": [],
    "status": "REQUESTING_CONFIGURATION",
    "type": "PRIVATE",
}


class State:
    def __init__(self, token, node_id):
        self.lock = threading.Lock()
        self.token = token
        self.node_id = node_id
        self.networks = []
        self.fail_delete = set()
        self.requests = []
        self.state = "active"
        self.start_delay = 0.0
        self.never_start = False
        self.never_stop = False
        self.calls = []
        self.up_at = None
        self.server = None
        self.port = 0


def network(partial):
    n = dict(NETWORK_DEFAULTS)
    n.update(partial)
    if not n["id"]:
        n["id"] = n["nwid"]
    return n


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    st = None

    def log_message(self, *args):
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def answer(self, code, value=None, text=None):
        if text is not None:
            data, ctype = text.encode(), "text/plain"
        elif value is not None:
            data, ctype = json.dumps(value).encode(), "application/json"
        else:
            data, ctype = b"", "text/plain"
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Service(Handler):
    # One request per connection, so a stopped service leaves no open
    # connection behind that could still answer.
    protocol_version = "HTTP/1.0"

    def handle_any(self, method):
        st = self.st
        self.body()
        if st.server is None:
            self.close_connection = True
            return
        auth = self.headers.get("X-ZT1-Auth")
        with st.lock:
            st.requests.append({"method": method, "path": self.path, "auth": auth})
            if auth is None or auth != st.token:
                return self.answer(401)
            if method == "GET" and self.path == "/status":
                return self.answer(200, {
                    "address": st.node_id,
                    "clock": int(time.time() * 1000),
                    "online": True,
                    "version": "1.14.2",
                    "publicIdentity": st.node_id + ":0:feedface",
                    "config": {"settings": {"primaryPort": 9993}},
                })
            if method == "GET" and self.path == "/network":
                return self.answer(200, st.networks)
            if self.path.startswith("/network/"):
                nwid = self.path[len("/network/"):]
                known = [n for n in st.networks if n["nwid"] == nwid]
                if method == "POST":
                    if known:
                        return self.answer(200, known[0])
                    n = network({"nwid": nwid})
                    st.networks.append(n)
                    return self.answer(200, n)
                if method == "DELETE":
                    if nwid in st.fail_delete:
                        return self.answer(500, {})
                    if not known:
                        return self.answer(404, {})
                    st.networks = [n for n in st.networks if n["nwid"] != nwid]
                    return self.answer(200, {"result": True})
            return self.answer(404, {})

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_DELETE(self):
        self.handle_any("DELETE")


def listen(st):
    srv = ThreadingHTTPServer(("127.0.0.1", st.port), Service)
    srv.daemon_threads = True
    st.port = srv.server_address[1]
    st.server = srv
    threading.Thread(target=srv.serve_forever, daemon=True).start()


def stop_listening(st):
    srv, st.server = st.server, None
    if srv:
        srv.shutdown()
        srv.server_close()


class Control(Handler):
    def do_GET(self):
        st = self.st
        with st.lock:
            if self.path == "/networks":
                return self.answer(200, st.networks)
            if self.path == "/requests":
                return self.answer(200, st.requests)
            if self.path == "/svc":
                return self.answer(200, {"state": st.state, "calls": st.calls, "up_at": st.up_at})
            if self.path == "/svc/state":
                return self.answer(200, text=st.state)
        self.answer(404, {})

    def do_PUT(self):
        st = self.st
        v = json.loads(self.body() or b"null")
        with st.lock:
            if self.path == "/networks":
                st.networks = [network(n) for n in v]
            elif self.path == "/fail-delete":
                st.fail_delete = set(v)
            elif self.path == "/svc":
                st.start_delay = float(v.get("start_delay", st.start_delay))
                st.never_start = bool(v.get("never_start", st.never_start))
                st.never_stop = bool(v.get("never_stop", st.never_stop))
            else:
                return self.answer(404, {})
        self.answer(200, {})

    def do_POST(self):
        st = self.st
        self.body()
        if self.path == "/svc/stop":
            with st.lock:
                st.calls.append("stop")
                if st.never_stop:
                    return self.answer(200, {})
                st.state = "inactive"
                st.up_at = None
            stop_listening(st)
            return self.answer(200, {})
        if self.path == "/svc/start":
            with st.lock:
                st.calls.append("start")
                if st.state == "active":
                    return self.answer(200, {})
                st.state = "activating"
                delay, never = st.start_delay, st.never_start
            if not never:
                def up():
                    time.sleep(delay)
                    with st.lock:
                        if st.state != "activating":
                            return
                        listen(st)
                        st.state = "active"
                        st.up_at = time.time()
                threading.Thread(target=up, daemon=True).start()
            return self.answer(200, {})
        self.answer(404, {})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--home", required=True)
    ap.add_argument("--node-id", default="89e92ceee5")
    args = ap.parse_args()
    with open(os.path.join(args.home, "authtoken.secret"), "rb") as f:
        token = f.read().decode("latin-1")
    st = State(token, args.node_id)
    Handler.st = st
    listen(st)
    ctl = ThreadingHTTPServer(("127.0.0.1", 0), Control)
    ctl.daemon_threads = True
    print("PORTS %d %d" % (st.port, ctl.server_address[1]), flush=True)
    try:
        ctl.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
