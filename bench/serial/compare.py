#!/usr/bin/env python3
"""The serial port over a pty pair beside a plain read/write copy, in pairs.

usage: bench/serial/compare.py BUILD/bench/serial/serial_bench [--pairs N] [--noise] [--loaded]
                               [--cases REGEX]

Each case of serial_bench runs in its own process beside the plain copy of the
same direction, in turns; one run is as many 4 MiB iterations as make it last
about a second. Receiving cases are set against RawCopy (8 KiB reads), sending
cases against RawCopySend (8 KiB writes) and RawCopySend1K (the 1 KiB blocks the
port's senders put). Goal: the port at least 90% of the plain copy.
"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pairbench  # noqa: E402

CASES = (("PortReceive", "RawCopy"), ("PortReceiveEngine", "RawCopy"),
         ("PortSend", "RawCopySend"), ("PortSend", "RawCopySend1K"),
         ("PortSendEngine", "RawCopySend"), ("PortSendEngine", "RawCopySend1K"))
GOAL = 0.9


def runner(binary, case):
    """run(reps): `reps` iterations of one case in a fresh process; its own timing."""
    def run(reps):
        out = subprocess.run([binary, "--iterations=%d" % reps, "--benchmark_filter=^%s(/|$)" % case,
                              "--benchmark_repetitions=1", "--benchmark_report_aggregates_only=false",
                              "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
        b = json.loads(out)["benchmarks"][0]
        assert b["time_unit"] == "ms"
        return b["real_time"] * b["iterations"] / 1000.0
    return run


def main():
    ap = pairbench.parser(__doc__)
    ap.add_argument("binary")
    ap.add_argument("--cases", default="", help="only the rows whose 'case / base' label matches this regex")
    args = ap.parse_args()
    with pairbench.Session(args) as s:
        for case, base in CASES:
            if not re.search(args.cases, "%s / %s" % (case, base)):
                continue
            s.compare("%s / %s" % (case, base), ours=runner(args.binary, case), peer=runner(args.binary, base),
                      goal=GOAL)


if __name__ == "__main__":
    main()
