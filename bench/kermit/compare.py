#!/usr/bin/env python3
"""compare.py - our Kermit beside C-Kermit, timed in alternating pairs.

usage: bench/kermit/compare.py [--pairs N] [--links sock,pty] [--size 16m]

For each link (socket pair, pty pair) and each position of ours (sender to
C-Kermit, receiver from C-Kermit), runs N pairs: ours in that position, then
C-Kermit -> C-Kermit on the same link and file (the side that starts a pair
alternates), both at 1024-byte packets and 27 windows (bench/kermit/ck_xfer.sh). Then N pairs against C-Kermit's own
fastest (the harness's "stream" profile: 9024-byte packets, streaming).

Each figure is the median of the pairs' rate ratios (C-Kermit's seconds / ours:
above 1 means ours is faster) with the smallest and the largest; a pair sees
the same load on both sides. The load average is printed before and after.
VXFER names our program (default build/rel/tools/vxfer/vxfer); the peer
harness (/work/shared/bench, setup.sh) provides linkpair and the inputs.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CK = os.path.join(HERE, "ck_xfer.sh")
KX = "/work/shared/bench/kermit_xfer.sh"
LINKPAIR = "/tmp/bench/bin/linkpair"
OPTS = "--kermit --long 1024 --windows 27 --check 3"


def load():
    return open("/proc/loadavg").read().split()[:3]


def timed(link, send, recv, source):
    """Wall seconds of one transfer into a fresh directory, or None when it failed."""
    rxdir = tempfile.mkdtemp(prefix="vexa-kpairs-")
    try:
        start = time.monotonic()
        done = subprocess.run([LINKPAIR, "-t", "300", link, send, "cd %s && %s" % (rxdir, recv)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds = time.monotonic() - start
        got = os.path.join(rxdir, os.path.basename(source))
        same = os.path.exists(got) and subprocess.run(["cmp", "-s", source, got]).returncode == 0
        return seconds if done.returncode == 0 and same else None
    finally:
        shutil.rmtree(rxdir, ignore_errors=True)


def pairs(link, ours, peer, source, count):
    ratios, failed, secs = [], [0, 0], []
    for i in range(count):
        # The side that starts a pair alternates, so neither always meets the machine first.
        if i % 2 == 0:
            a = timed(link, ours[0], ours[1], source)
            b = timed(link, peer[0], peer[1], source)
        else:
            b = timed(link, peer[0], peer[1], source)
            a = timed(link, ours[0], ours[1], source)
        failed[0] += a is None
        failed[1] += b is None
        if a is not None and b is not None:
            ratios.append(b / a)
            secs.append(a)
    return ratios, failed, secs


def row(link, text, base, ratios, failed, secs, mib):
    if not ratios:
        return "| %s | %s | %s | FAILED | | | | %d / %d |" % (link, text, base, failed[0], failed[1])
    return "| %s | %s | %s | %.2f | %.2f | %.2f | %.1f | %d / %d |" % (
        link, text, base, statistics.median(ratios), min(ratios), max(ratios),
        mib / statistics.median(secs), failed[0], failed[1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--links", default="sock,pty")
    ap.add_argument("--size", default="16m")
    a = ap.parse_args()
    vxfer = os.path.abspath(os.environ.get("VXFER", "build/rel/tools/vxfer/vxfer"))
    source = "/tmp/bench/in/rand-%s.bin" % a.size
    mib = os.path.getsize(source) / (1 << 20)
    before = load()
    lines = ["| link | position | against | median rate ratio | smallest | largest | ours MiB/s | failed ours / C-Kermit |",
             "|---|---|---|---:|---:|---:|---:|---:|"]
    for link in a.links.split(","):
        positions = (("sender (ours -> C-Kermit)", ("%s send %s --port-fd 0 %s" % (vxfer, OPTS, source), "%s recv ." % CK)),
                     ("receiver (C-Kermit -> ours)", ("%s send %s" % (CK, source), "%s recv %s --port-fd 0" % (vxfer, OPTS))))
        bases = (("C-Kermit 1024/27", ("%s send %s" % (CK, source), "%s recv ." % CK)),
                 ("C-Kermit stream", ("%s send %s stream" % (KX, source), "%s recv . stream" % KX)))
        for base, peer in bases:
            for text, ours in positions:
                lines.append(row(link, text, base, *pairs(link, ours, peer, source, a.pairs), mib))
    print("load average before %s, after %s\n" % (" ".join(before), " ".join(load())))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
