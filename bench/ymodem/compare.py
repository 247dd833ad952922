#!/usr/bin/env python3
"""compare.py - our YMODEM beside lrzsz and our ASCII against cat, in one run.

usage: bench/ymodem/compare.py [--harness DIR] [--reps N] [--pairs N] [--noise] [--min-seconds S]
                               [--part files,line,pairs,linepairs]

VXFER and RATE_RELAY as in bench/ymodem/lrzsz_cases.py (default build/rel).
Prints the load average before and after, and:

  files  16 MiB over a socket pair through the peer harness: our sender -> rb
         and sb -k -> our receiver beside sb -k -> rb, and sb -> our G
         receiver; MB/s and the ratio (ours / lrzsz: above 1 is faster).
  line   ASCII through rate_relay (pty links) at 115200 bit/s and 1 Mbit/s
         against cat, both directions: the payload as a share of the line rate.
  pairs  the 16 MiB positions timed in pairs by bench/pairbench.py: ours and
         sb -k -> rb in turns, N pairs each (--pairs, default 10), each run as
         many transfers as last about a second (--min-seconds). The figure is
         the median of the pairs' wall-time ratios, ours / lrzsz (here above 1
         is slower), with the middle half and the range; --noise adds
         sb -k -> rb against itself.
  linepairs  ASCII through rate_relay beside cat in pairs (--pairs): each
         direction and rate, ours and cat in turns (the side that goes first
         alternates). A run's rate is the bytes the receiving program got over
         the time until it ended; shown are the median share of the line rate
         of each and the median of the pairs' ratios of time a byte, ours /
         cat (above 1 ours is slower). Sender position: ours or `cat file`
         into `head -c`; receiver position: `cat file; printf '\\032'` into
         ours or `head -c`.
"""
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import pairbench  # noqa: E402
FILES_RE = r"^ymodem-(sock-16m|ours-to-rb-sock|sbk-to-ours-sock|sb-to-ours-g-sock)$"
LINE_RE = r"^ascii-line-"
SOURCE = "/tmp/bench/in/rand-16m.bin"


mbps = pairbench.mbps
fmt = pairbench.fmt


def files_table(res):
    peer = mbps(res.get("ymodem-sock-16m"))
    lines = ["| position | ours MB/s | sb -k -> rb MB/s | ratio |", "|---|---:|---:|---:|"]
    for name, text in (("ymodem-ours-to-rb-sock", "sender (ours -> rb)"),
                       ("ymodem-sbk-to-ours-sock", "receiver (sb -k -> ours)"),
                       ("ymodem-sb-to-ours-g-sock", "G receiver (sb -> ours, streaming)")):
        ours = mbps(res.get(name))
        lines.append("| %s | %s | %s | %s |" % (text, fmt(ours), fmt(peer),
                                                 fmt(ours / peer if ours and peer else None, "%.2f")))
    return "\n".join(lines)


def line_table(res):
    lines = ["| bit/s | direction | payload bytes | seconds | % of line |", "|---:|---|---:|---:|---:|"]
    for rate in (115200, 1000000):
        for pos, text in (("send", "ours -> cat"), ("recv", "cat -> ours")):
            r = res.get("ascii-line-%d-pty-%s" % (rate, pos))
            share = 100 * r["bytes"] / r["median_s"] / (rate / 10) if r and r.get("median_s") else None
            lines.append("| %d | %s | %s | %s | %s |" % (rate, text, r["bytes"] if r else "",
                                                        fmt((r or {}).get("median_s"), "%.2f"),
                                                        fmt(share, "%.1f%%")))
    return "\n".join(lines)


def pairs_table(args):
    """The 16 MiB positions in pairs (bench/pairbench.py), ours / lrzsz by time."""
    vxfer = os.path.abspath(os.environ.get("VXFER", "build/rel/tools/vxfer/vxfer"))

    def side(send, recv):
        return pairbench.transfer_side("sock", send, recv, SOURCE, prefix="vexa-ypairs-")

    peer = ("sb -q -k %s" % SOURCE, "rb -q")
    positions = (("sender (ours -> rb)", ("%s send --ymodem --port-fd 0 %s" % (vxfer, SOURCE), "rb -q")),
                 ("receiver (sb -k -> ours)", (peer[0], "%s recv --ymodem --port-fd 0" % vxfer)),
                 ("G receiver (sb -> ours)", ("sb -q %s" % SOURCE, "%s recv --ymodem-g --port-fd 0" % vxfer)))
    with pairbench.Session(args) as s:
        for text, ours in positions:
            s.compare("%s / (sb -k -> rb)" % text, ours=side(*ours), peer=side(*peer), ratio="time")


def relay_run(rate, send, recv):
    """(seconds, bytes) of one run on pty links in a fresh directory: from the
    relay's start until the receiving program has ended, and the bytes it
    wrote to out.txt; None when the run failed. The relay's own seconds also
    count the other program's end, such as the feeder's closing sleep."""
    relay = os.path.abspath(os.environ.get("RATE_RELAY", "build/rel/bench/zmodem/rate_relay"))
    rxdir = tempfile.mkdtemp(prefix="vexa-apairs-")
    try:
        start = time.time()
        done = subprocess.run([relay, "-t", "120", "-r", str(rate), "pty", send,
                               "cd %s && { %s; }; date +%%s.%%N > t_end" % (rxdir, recv)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out, t_end = os.path.join(rxdir, "out.txt"), os.path.join(rxdir, "t_end")
        if done.returncode != 0 or not os.path.exists(out) or not os.path.exists(t_end):
            return None
        return float(open(t_end).read()) - start, os.path.getsize(out)
    finally:
        shutil.rmtree(rxdir, ignore_errors=True)


def line_pairs_table(count):
    vxfer = os.path.abspath(os.environ.get("VXFER", "build/rel/tools/vxfer/vxfer"))
    files = {115200: ("/tmp/bench/in/ascii-192k.txt", 192 * 1024), 1000000: ("/tmp/bench/in/ascii-1536k.txt",
                                                                            1536 * 1024)}
    lines = ["| bit/s | position | ours % of line | cat % of line | median ours / cat (time a byte) | smallest |"
             " largest | failed |", "|---:|---|---:|---:|---:|---:|---:|---:|"]
    for rate, (src, nbytes) in files.items():
        if not os.path.exists(src):
            lines.append("| %d | (no %s: run --part line once) | | | | | | |" % (rate, src))
            continue
        feed = "cat %s; printf '\\032'; sleep 2" % shlex.quote(src)
        positions = (("sender", ("%s send --ascii --port-fd 0 %s" % (vxfer, src), "head -c %d > out.txt" % nbytes),
                      ("cat %s" % src, "head -c %d > out.txt" % nbytes)),
                     ("receiver", (feed, "%s recv --ascii --port-fd 0 out.txt" % vxfer),
                      (feed, "head -c %d > out.txt" % (nbytes + 1))))
        for text, ours, peer in positions:
            ratios, mine, theirs, failed = [], [], [], 0
            for i in range(count):
                order = (ours, peer) if i % 2 == 0 else (peer, ours)
                first = relay_run(rate, *order[0])
                second = relay_run(rate, *order[1])
                a, b = (first, second) if i % 2 == 0 else (second, first)
                if a is None or b is None:
                    failed += 1
                    continue
                mine.append(a[1] / a[0])
                theirs.append(b[1] / b[0])
                ratios.append(theirs[-1] / mine[-1])
            share = lambda xs: fmt(100 * statistics.median(xs) / (rate / 10), "%.1f%%") if xs else "FAILED"
            row = (fmt(statistics.median(ratios), "%.3f"), fmt(min(ratios), "%.3f"),
                   fmt(max(ratios), "%.3f")) if ratios else ("FAILED",) * 3
            lines.append("| %d | %s | %s | %s | %s | %s | %s | %d |" % ((rate, text, share(mine), share(theirs)) + row
                                                                      + (failed,)))
    return "\n".join(lines)


def main():
    ap = pairbench.harness_parser(__doc__, "files,line,pairs")
    a = ap.parse_args()
    parts = a.part.split(",")
    tables = pairbench.harness_tables(a.harness, os.path.join(HERE, "lrzsz_cases.py"), parts,
                                      (("files", FILES_RE, a.reps, files_table), ("line", LINE_RE, 1, line_table)))
    if tables:
        print(tables)
    if "pairs" in parts:
        pairs_table(a)
    if "linepairs" in parts:
        start = pairbench.load()
        table = line_pairs_table(a.pairs)
        print("load average before %s, after %s\n" % (start, pairbench.load()))
        print(table)


if __name__ == "__main__":
    main()
