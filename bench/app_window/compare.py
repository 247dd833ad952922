#!/usr/bin/env python3
"""The main window receiving 64 MiB by the ZMODEM auto-start, beside our engine
alone (tools/vxfer), both from sz over a pty pair, in pairs.

usage: bench/app_window/compare.py BUILD [--mib M] [--pairs N] [--work /tmp/bench/app_window]

ours:  BUILD/bench/app_window/bench_window_zmodem: the offscreen main window,
       -OPEN on the slave of a pty pair; sz (behind socat, on the master) sends the file, the
       "rz" CR it writes starts the download, which ends in the download
       directory. Timed from each sz start to the window's finish.
peer:  BUILD/tools/vxfer/vxfer recv --zmodem on the slave of a pty pair, sz
       behind socat on the master; timed from sz's start to both ends' exit.
The ratio is ours / peer by speed (goal at least 0.9): what the window's
triggers, its status window and history cost over the engine alone.
"""
import os
import pty
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pairbench  # noqa: E402

GOAL = 0.9


def main():
    ap = pairbench.parser(__doc__)
    ap.add_argument("build")
    ap.add_argument("--mib", type=int, default=64)
    ap.add_argument("--work", default="/tmp/bench/app_window")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    payload = os.path.join(args.work, "rand-%dm.bin" % args.mib)
    if not os.path.exists(payload) or os.path.getsize(payload) != args.mib << 20:
        with open(payload, "wb") as f:
            f.write(os.urandom(args.mib << 20))
    args.build = os.path.abspath(args.build)
    window = os.path.join(args.build, "bench", "app_window", "bench_window_zmodem")
    vxfer = os.path.join(args.build, "tools", "vxfer", "vxfer")
    peer_dir = os.path.join(args.work, "vxfer-out")
    os.makedirs(peer_dir, exist_ok=True)

    def sz_behind_socat(master):
        # As the window's side runs it: sz's terminal calls reach socat's
        # socket, not the pair (run on the master, sz flushes the pair as it
        # exits and may drop its last "OO" before the receiver reads it).
        return ["socat", "-b", "65536", "-t", "0.05", "FD:%d" % master, "EXEC:sz -q " + os.path.basename(payload)]

    def ours(reps):
        out = subprocess.run([window, payload, str(reps), os.path.join(args.work, "window")],
                             check=True, capture_output=True, text=True,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
        return float(out.split()[-1])

    def peer(reps):
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        try:
            start = time.monotonic()
            for _ in range(reps):
                # A file already there would be skipped.
                received = os.path.join(peer_dir, os.path.basename(payload))
                if os.path.exists(received):
                    os.remove(received)
                recv = subprocess.Popen([vxfer, "recv", "--zmodem", "--port-fd", "0"], stdin=slave,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=peer_dir)
                send = subprocess.Popen(sz_behind_socat(master), pass_fds=(master,), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        cwd=os.path.dirname(payload))
                if send.wait() != 0 or recv.wait() != 0:
                    raise RuntimeError("sz -> vxfer failed")
            return time.monotonic() - start
        finally:
            os.close(master)
            os.close(slave)

    with pairbench.Session(args) as s:
        s.compare("%d MiB, sz -> window by auto-start / sz -> vxfer" % args.mib, ours=ours, peer=peer, goal=GOAL)


if __name__ == "__main__":
    main()
