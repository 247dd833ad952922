#!/usr/bin/env python3
"""compare.py - B+ through a line-rate relay beside a plain copy of the same bytes.

usage: bench/bplus/compare.py [--build DIR] [--pairs N] [--noise] [--rates 115200,1000000] [--link sock|pty]
                              [--seconds S]

Each case moves a file of random data through bench/zmodem's rate_relay (10 bits
a byte, 1 KiB buffered each way) between tools/vxfer --bplus (our terminal side)
and the test B+ host program (tests/peers/bplus_host): 2048-byte blocks, window
2, the default quote set. Download: the host sends, we receive; upload: the host
asks, we send (--2k: blocks of the agreed size). In pairs with it
(bench/pairbench.py), `cat` moves the same file through the same relay: the line
as fast as a plain program can fill it. Printed per case: the median of the
pairs' ratios B+ / cat (time; above 1 is slower) with the middle half and the
range, and in the note the payload as a share of the line rate (B+ and cat,
medians) against the goal of 95%; the load average before and after. Each run
is --seconds of line time (default 10), so one run is a pairbench run.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import pairbench  # noqa: E402

GOAL_SHARE = 95.0  # per cent of the line rate in payload


def relay(build, rate, link, a, b, timeout):
    cmd = [os.path.join(build, "bench/zmodem/rate_relay"), "-t", str(timeout), "-r", str(rate), link, a, b]
    res = subprocess.run(cmd, capture_output=True, text=True)
    seconds, carried, status = None, 0, "no result from the relay"
    for line in res.stderr.splitlines():
        if line.startswith("linkpair:"):
            fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
            status = "A=%s B=%s" % (fields.get("A"), fields.get("B"))
            if fields.get("A") == "exit0" and fields.get("B") == "exit0":
                seconds = float(fields["seconds"])
        m = re.match(r"rate_relay: carried A->B (\d+) B->A (\d+) bytes", line)
        if m:
            carried = max(int(m.group(1)), int(m.group(2)))  # the direction the file went
    return seconds, carried, status


def share_note(size, line_bps, ours, plain, wire):
    """The medians of both sides' payload as a share of the line rate, and the goal.

    `wire` holds the bytes B+ put on the line for the file (blocks, their
    quoting and checks): at cat's pace the payload can take at most cat's share
    over wire / size, the ceiling the protocol leaves on this data."""
    if not ours or not plain:
        return ""
    b, c = (size / statistics.median(t) / line_bps * 100 for t in (ours, plain))
    note = "B+ %.1f%% / cat %.1f%% of the line; %s >= %g%%" % (b, c, "met" if b >= GOAL_SHARE else "MISSED",
                                                                GOAL_SHARE)
    if wire:
        per_byte = statistics.median(wire) / size
        note += "; B+ sent %.4f line bytes a payload byte: at cat's pace at most %.1f%%" % (per_byte, c / per_byte)
    return note


def main():
    ap = pairbench.parser(__doc__)
    ap.set_defaults(pairs=3)
    ap.add_argument("--build", default=os.path.join(ROOT, "build/main"))
    ap.add_argument("--rates", default="115200,1000000")
    ap.add_argument("--link", default="sock")
    ap.add_argument("--seconds", type=float, default=10.0, help="line time of each file")
    args = ap.parse_args()
    vxfer = os.path.join(args.build, "tools/vxfer/vxfer")
    host = os.path.join(args.build, "tests/peers/bplus_host")
    work = tempfile.mkdtemp(prefix="vexa-bplus-bench-")
    with pairbench.Session(args) as s:
        for rate in [int(r) for r in args.rates.split(",")]:
            line_bps = rate / 10.0
            size = int(line_bps * args.seconds)
            data = os.urandom(size)
            src = os.path.join(work, "SRC.BIN")
            with open(src, "wb") as f:
                f.write(data)
            timeout = int(args.seconds * 4 + 30)
            for direction in ("download", "upload"):
                ours_t, plain_t, wire = [], [], []

                def fresh_out():
                    out = os.path.join(work, "out")
                    shutil.rmtree(out, ignore_errors=True)  # an existing file would be renamed, not replaced
                    os.makedirs(out)
                    return out

                def bplus_once(direction=direction, timeout=timeout, rate=rate, data=data, ours_t=ours_t, wire=wire):
                    out = fresh_out()
                    if direction == "download":
                        a = f"{vxfer} recv --bplus --port-fd 0 --timeout {timeout} {out}"
                        b = f"{host} --download {src} --name got.bin --timeout {timeout}"
                        got = os.path.join(out, "GOT.BIN")
                    else:
                        a = f"{vxfer} send --bplus --2k --port-fd 0 --timeout {timeout} {work}"
                        got = os.path.join(out, "up.bin")
                        b = f"{host} --upload src.bin --out {got} --timeout {timeout}"
                    t, carried, status = relay(args.build, rate, args.link, a, b, timeout)
                    if t is None:
                        raise RuntimeError("B+ %s at %d bit/s failed (%s)" % (direction, rate, status))
                    if not os.path.exists(got) or open(got, "rb").read() != data:
                        raise RuntimeError("B+ %s at %d bit/s: the file differs" % (direction, rate))
                    ours_t.append(t)
                    if carried:
                        wire.append(carried)
                    return t

                def cat_once(timeout=timeout, rate=rate, plain_t=plain_t):
                    out = fresh_out()
                    t, _, status = relay(args.build, rate, args.link, f"cat {src}",
                                         f"cat > {os.path.join(out, 'cat.bin')}", timeout)
                    if t is None:
                        raise RuntimeError("cat at %d bit/s failed (%s)" % (rate, status))
                    plain_t.append(t)
                    return t

                s.compare("%d bit/s %s, %d bytes: B+ / cat" % (rate, direction, size),
                          ours=pairbench.repeated(bplus_once), peer=pairbench.repeated(cat_once), ratio="time",
                          note=lambda size=size, bps=line_bps, o=ours_t, p=plain_t, w=wire: share_note(size, bps, o, p, w))
    shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main()
