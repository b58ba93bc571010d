"""Loopback FTP server for the tests: pyftpdlib serving one folder to one
account. Prints "PORT <n>" once it listens on an ephemeral port; every command it
receives is logged to standard error (passwords masked by pyftpdlib). A
transfer whose data connection is reset before the server takes it up is
answered 426, as vsftpd answers it.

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
from pyftpdlib.handlers import FTPHandler, PassiveDTP, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class DotEntriesFS(AbstractedFS):
    def listdir(self, path):
        return ['.', '..'] + super().listdir(path)


class AnsweringPassiveDTP(PassiveDTP):
    """Answers a transfer whose data connection was reset before the event
    loop took it up. pyftpdlib drops such a connection without a word, so a
    STOR or RETR it has answered 150 to is never answered again and the
    client waits out its time-out; vsftpd answers 426 at once."""

    def handle_accepted(self, sock, addr):
        cmd = self.cmd_channel
        super().handle_accepted(sock, addr)
        if not cmd.connected or cmd.data_channel is not None or cmd.remote_ip != addr[0]:
            return
        if cmd._in_dtp_queue is not None:
            cmd._in_dtp_queue[0].close()
        elif cmd._out_dtp_queue is not None:
            if cmd._out_dtp_queue[2] is not None:
                cmd._out_dtp_queue[2].close()
        else:
            return
        cmd._in_dtp_queue = None
        cmd._out_dtp_queue = None
        cmd.respond('426 Data connection reset; transfer aborted.')


def main():
    root, user, password = sys.argv[1:4]
    logging.basicConfig(level=logging.DEBUG)
    auth = DummyAuthorizer()
    auth.add_user(user, password, root, perm='elradfmwMT')
    handler = FTPHandler
    handler.authorizer = auth
    handler.use_gmt_times = True
    handler.passive_dtp = AnsweringPassiveDTP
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
