"""One FTP service of the simulated cloud (a DTU's, or a region's OTA store).

The password comes through the environment (SIM_FTP_PASS) so that it never
shows in the process list. Prints "ready" once the listening socket is bound.
"""
import argparse
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--banner", default="FTP ready.")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--rate", type=int, default=0, help="bytes per second of every transfer, both ways (0: unlimited)")
    a = ap.parse_args()

    logging.basicConfig(level=logging.INFO if a.verbose else logging.WARNING, stream=sys.stderr)
    auth = DummyAuthorizer()
    auth.add_user(a.user, os.environ.get("SIM_FTP_PASS", ""), a.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = auth
    if a.rate > 0:
        class Dtp(ThrottledDTPHandler):
            read_limit = a.rate
            write_limit = a.rate

        Handler.dtp_handler = Dtp
    Handler.banner = a.banner
    Handler.permit_foreign_addresses = False
    server = FTPServer((a.host, a.port), Handler)
    server.max_cons = 32

    def stop(*_):
        server.close_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("ready %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
