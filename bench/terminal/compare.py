#!/usr/bin/env python3
"""Parser + screen buffer throughput beside libvterm's vtbench, in one run.

usage: compare.py BENCH_TERMINAL [--reps N] [--bin /tmp/bench/bin] [--in /tmp/bench/in]

Runs bench_terminal and vtbench (built by /work/shared/bench/setup.sh) on the same
inputs at 80x25 and 132x50, alternating the two per case, and prints ours, the
peer's and the ratio. The machines are shared: only ratios from one run mean anything.
"""
import argparse
import re
import subprocess
import sys

INPUTS = (("plain.txt", "plain text with newlines", 5.0),
          ("bbs.ans", "dense colour ANSI art", 2.0),
          ("vt100.txt", "VT100 regions, inserts, deletes, erases", 2.0))
SIZES = ((25, 80), (50, 132))


def mbps(cmd):
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    m = re.search(r"^RESULT .*median_MBps=([0-9.]+)", out, re.M)
    if not m:
        sys.exit("no RESULT line from: " + " ".join(cmd))
    return float(m.group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ours")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--bin", default="/tmp/bench/bin")
    ap.add_argument("--in", dest="inputs", default="/tmp/bench/in")
    a = ap.parse_args()
    print("| input | size | ours MB/s | libvterm MB/s | ratio | goal |")
    print("|---|---|---|---|---|---|")
    for name, what, goal in INPUTS:
        path = "%s/%s" % (a.inputs, name)
        for rows, cols in SIZES:
            # ANSI art is parsed as ANSI, the VT100 mix and plain text as VT100.
            emu = "1" if name == "bbs.ans" else "3"
            ours = mbps([a.ours, "-R", str(rows), "-C", str(cols), "-e", emu, "-r", str(a.reps), path])
            peer = mbps(["%s/vtbench" % a.bin, "-R", str(rows), "-C", str(cols), "-r", str(a.reps), path])
            ratio = ours / peer
            print("| %s (%s) | %dx%d | %.1f | %.1f | %.2f | %s %.0fx |" % (
                name, what, cols, rows, ours, peer, ratio, "met" if ratio >= goal else "MISSED", goal))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
