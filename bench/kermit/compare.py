#!/usr/bin/env python3
"""compare.py - our Kermit beside C-Kermit, timed in alternating pairs.

usage: bench/kermit/compare.py [--pairs N] [--noise] [--min-seconds S] [--links sock,pty] [--size 16m]

For each link (socket pair, pty pair) and each position of ours (sender to
C-Kermit, receiver from C-Kermit), times ours in that position against
C-Kermit -> C-Kermit on the same link and file in pairs (bench/pairbench.py),
both at 1024-byte packets and 27 windows (bench/kermit/ck_xfer.sh). Then the
same against C-Kermit's own fastest (the harness's "stream" profile: 9024-byte
packets, streaming).

Each row is the median of the pairs' rate ratios (C-Kermit's seconds / ours:
above 1 means ours is faster) with the middle half and the range, and our
median MiB/s in the note; goal: at least 1.0 at 1024/27. --noise adds
C-Kermit against itself. The load average is printed before and after. VXFER
names our program (default build/rel/tools/vxfer/vxfer); the peer harness
(/work/shared/bench, setup.sh) provides linkpair and the inputs.
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import pairbench  # noqa: E402
CK = os.path.join(HERE, "ck_xfer.sh")
KX = "/work/shared/bench/kermit_xfer.sh"
OPTS = "--kermit --long 1024 --windows 27 --check 3"
GOAL = 1.0


def side(link, send, recv, source, seconds=None):
    return pairbench.transfer_side(link, send, recv, source, seconds, timeout=300, prefix="vexa-kpairs-")


def main():
    ap = pairbench.parser(__doc__)
    ap.set_defaults(pairs=7)
    ap.add_argument("--links", default="sock,pty")
    ap.add_argument("--size", default="16m")
    a = ap.parse_args()
    vxfer = os.path.abspath(os.environ.get("VXFER", "build/rel/tools/vxfer/vxfer"))
    source = "/tmp/bench/in/rand-%s.bin" % a.size
    mib = os.path.getsize(source) / (1 << 20)
    with pairbench.Session(a) as s:
        for link in a.links.split(","):
            positions = (("sender (ours -> C-Kermit)", ("%s send %s --port-fd 0 %s" % (vxfer, OPTS, source),
                                                        "%s recv ." % CK)),
                         ("receiver (C-Kermit -> ours)", ("%s send %s" % (CK, source),
                                                          "%s recv %s --port-fd 0" % (vxfer, OPTS))))
            # Goal: at least C-Kermit's pace at the same settings; its streaming
            # profile is for the record.
            bases = (("C-Kermit 1024/27", ("%s send %s" % (CK, source), "%s recv ." % CK), GOAL),
                     ("C-Kermit stream", ("%s send %s stream" % (KX, source), "%s recv . stream" % KX), None))
            for base, peer, goal in bases:
                for text, ours in positions:
                    ours_seconds = []
                    s.compare("%s %s / %s" % (link, text, base),
                              ours=side(link, *ours, source, ours_seconds), peer=side(link, *peer, source),
                              goal=goal, note=lambda t=ours_seconds: "ours %.1f MiB/s" % (mib / statistics.median(t))
                              if t else "")

if __name__ == "__main__":
    main()
