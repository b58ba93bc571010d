"""Loopback FTP server for the tests: pyftpdlib serving one folder to one
account. Prints "PORT <n>" once it listens on an ephemeral port; every command it
receives is logged to standard error (passwords masked by pyftpdlib).

usage: ftpd.py ROOT USER PASSWORD [--dot-entries] [--no-epsv] [--rate BYTES]
  --dot-entries  list "." and ".." in every folder, as some servers do
  --no-epsv      refuse EPSV, as older servers do, so clients fall back to PASV
  --rate BYTES   move file data at most this many bytes a second each way,
                 as a DTU on a slow line does
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class DotEntriesFS(AbstractedFS):
    def listdir(self, path):
        return ['.', '..'] + super().listdir(path)


def main():
    root, user, password = sys.argv[1:4]
    logging.basicConfig(level=logging.DEBUG)
    auth = DummyAuthorizer()
    auth.add_user(user, password, root, perm='elradfmwMT')
    handler = FTPHandler
    handler.authorizer = auth
    handler.use_gmt_times = True
    # A refused login is answered at once; the tests wait for nobody.
    handler.auth_failed_timeout = 0.05
    if '--no-epsv' in sys.argv[4:]:
        handler.proto_cmds = {k: v for k, v in handler.proto_cmds.items() if k != 'EPSV'}
    if '--dot-entries' in sys.argv[4:]:
        handler.abstracted_fs = DotEntriesFS
    if '--rate' in sys.argv[4:]:
        rate = int(sys.argv[sys.argv.index('--rate') + 1])
        dtp = ThrottledDTPHandler
        dtp.read_limit = rate
        dtp.write_limit = rate
        handler.dtp_handler = dtp
    server = FTPServer(('127.0.0.1', 0), handler)
    print('PORT %d' % server.address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
