"""Echo replies with a delay for the simulated DTU addresses.

Every 127.x address answers a ping at once on loopback, in a few
microseconds, which a watcher that counts whole milliseconds reads as 0 ms.
The real remote network takes milliseconds. This answers echo requests to
the given networks itself, after the delay, while the kernel's own
immediate replies are dropped by a routing rule (see src/netdelay.ts); its
replies carry a firewall mark that lets them past that rule.

Needs root (raw sockets, SO_MARK). Prints "ready" once listening.
"""
import argparse
import heapq
import ipaddress
import select
import signal
import socket
import struct
import sys
import time

SO_MARK = 36


def checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    s = (s >> 16) + (s & 0xFFFF)
    s += s >> 16
    return ~s & 0xFFFF


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--delay-ms", type=float, required=True)
    ap.add_argument("--nets", required=True, help="comma list of CIDR networks")
    ap.add_argument("--mark", type=lambda v: int(v, 0), required=True)
    a = ap.parse_args()
    nets = [ipaddress.ip_network(n.strip()) for n in a.nets.split(",") if n.strip()]

    rx = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    tx = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    tx.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)
    tx.setsockopt(socket.SOL_SOCKET, SO_MARK, a.mark)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
    print("ready", flush=True)

    due = []  # (time, seq, packet, destination)
    n = 0
    while True:
        timeout = max(0.0, due[0][0] - time.monotonic()) if due else None
        r, _, _ = select.select([rx], [], [], timeout)
        if r:
            pkt = rx.recv(65535)
            ihl = (pkt[0] & 0x0F) * 4
            if len(pkt) < ihl + 8 or pkt[ihl] != 8:
                continue
            src, dst = pkt[12:16], pkt[16:20]
            if not any(ipaddress.ip_address(dst) in net for net in nets):
                continue
            icmp = bytearray(pkt[ihl:])
            icmp[0] = 0  # echo reply, same id, sequence and payload
            icmp[2:4] = b"\0\0"
            icmp[2:4] = struct.pack("!H", checksum(bytes(icmp)))
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), 0, 0, 64, socket.IPPROTO_ICMP, 0, dst, src)
            n += 1
            heapq.heappush(due, (time.monotonic() + a.delay_ms / 1000.0, n, ip + bytes(icmp), socket.inet_ntoa(src)))
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, out, to = heapq.heappop(due)
            try:
                tx.sendto(out, (to, 0))
            except OSError as e:
                print("send to %s failed: %s" % (to, e), file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
