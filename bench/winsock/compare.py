#!/usr/bin/env python3
"""The telnet port receiving a long stream over loopback TCP, in pairs with
socat receiving the same stream (a plain program doing the same job without
telnet processing).

usage: bench/winsock/compare.py BUILD/bench/winsock/bench_winsock [--mib M] [--pairs N] [--noise]

A server in this script sends the telnet encoding of the first --mib MiB
(default 64) of /tmp/bench/in/rand-64m.bin (IAC doubled, a lone CR followed by
NUL) to each connection from 127.0.0.1, then closes its side. Ours is
`bench_winsock -c PORT -b BYTES` (the port as a telnet client, bytes taken by
the engine path); the peer is `socat -u TCP:127.0.0.1:PORT /dev/null`. Both
are timed as whole processes, each run as many receives as last about a
second; the ratio is ours / socat by speed. Goal: at least 0.5.
"""
import os
import re
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pairbench  # noqa: E402

SOURCE = "/tmp/bench/in/rand-64m.bin"
GOAL = 0.5


def telnet_wire(plain):
    return re.sub(rb"\r(?!\n)", b"\r\x00", plain.replace(b"\xff", b"\xff\xff"))


class StreamServer:
    """Sends one file to every connection, one connection at a time."""

    def __init__(self, path):
        self.path = path
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        size = os.path.getsize(self.path)
        while True:
            conn, _ = self.listener.accept()
            with conn, open(self.path, "rb") as f:
                try:
                    sent = 0
                    while sent < size:
                        sent += os.sendfile(conn.fileno(), f.fileno(), sent, size - sent)
                    conn.shutdown(socket.SHUT_WR)
                    conn.settimeout(10)
                    while conn.recv(65536):  # what the client says (telnet negotiation) until it closes
                        pass
                except OSError:
                    pass


def main():
    ap = pairbench.parser(__doc__)
    ap.add_argument("bench")
    ap.add_argument("--mib", type=int, default=64)
    args = ap.parse_args()
    if not os.path.exists(SOURCE):
        sys.exit("run /work/shared/bench/setup.sh --no-apt first (it makes %s)" % SOURCE)
    with open(SOURCE, "rb") as f:
        plain = f.read(args.mib << 20)
    wire = telnet_wire(plain)
    wire_path = "/tmp/bench/in/telnet-wire-%dm.bin" % args.mib
    if not os.path.exists(wire_path) or os.path.getsize(wire_path) != len(wire):
        with open(wire_path, "wb") as f:
            f.write(wire)
    server = StreamServer(wire_path)
    ours = [args.bench, "-c", str(server.port), "-b", str(len(plain))]
    peer = ["socat", "-u", "TCP:127.0.0.1:%d" % server.port, "/dev/null"]
    with pairbench.Session(args) as s:
        s.compare("telnet port / socat, %d MiB over loopback TCP" % args.mib,
                  pairbench.repeated(lambda: pairbench.wall(ours)), pairbench.repeated(lambda: pairbench.wall(peer)),
                  goal=GOAL)


if __name__ == "__main__":
    main()
