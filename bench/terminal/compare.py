#!/usr/bin/env python3
"""The terminal engine (parser and screen buffer) beside libvterm, in pairs.

usage: bench/terminal/compare.py BUILD/bench/terminal [--mib M] [--pairs N] [--noise]
       [--bin /tmp/bench/bin] [--in /tmp/bench/in]

BUILD/bench/terminal holds bench_terminal and term_check. Each case runs
bench_terminal and libvterm's vtbench (/work/shared/bench/setup.sh builds it) in
turns on the first --mib MiB (default 16) of one input at 80x25 and 132x50; a
run repeats the input until it lasts about a second, and the ratio is ours /
libvterm by speed. Inputs:

  plain.txt         plain text with newlines (VT100)              goal 5x
  bbs.ans           dense colour ANSI art (ANSI); libvterm takes   goal 2x
                    the same screens in UTF-8 (bbs.utf8), both cut
                    after the same screen
  vt100-common.txt  VT100 mix of sequences both engines execute   goal 2x
                    (bench/terminal/gen_vt100_mix.py makes it when missing)
  vt100.txt         the full VT100 stress mix, for the record: the note says
                    how many of its sequences each engine did not execute

Once per case term_check compares the final pages of both engines and the
note gives the rows that differ.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import pairbench  # noqa: E402

# file, what, emulation (1 ANSI, 3 VT100), goal, libvterm's file (UTF-8) when not the same
INPUTS = (("plain.txt", "plain text", 3, 5.0, None),
          ("bbs.ans", "ANSI art", 1, 2.0, "bbs.utf8"),
          ("vt100-common.txt", "VT100 mix, both execute", 3, 2.0, None),
          ("vt100.txt", "full VT100 stress mix", 3, None, None))
SIZES = ((25, 80), (50, 132))


def summed_seconds(cmd):
    """Runs a benchmark and adds up the seconds of its repetitions."""
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    # bench_terminal: "rep 0: 0.123 s ..."; vtbench: "rep 0 tool=... seconds=0.123 ..."
    found = re.findall(r"^rep \d+(?:: | .*?seconds=)([0-9.]+)", out, re.M)
    if not found:
        raise RuntimeError("no repetitions from: " + " ".join(cmd))
    return sum(float(s) for s in found)


def check(tool, path, emu, size, sequences, utf8_twin):
    out = subprocess.run([tool, *size, "-e", str(emu)] + (["-s"] if sequences else [])
                         + (["-u", utf8_twin] if utf8_twin else []) + [path],
                         capture_output=True, text=True, check=True).stdout
    note = "%s of %s page rows differ" % tuple(re.search(r"DIFFROWS (\d+) of (\d+)", out).groups())
    if sequences:
        counts = [tuple(map(int, m)) for m in
                  re.findall(r"count=(\d+) ours_ignored=(\d+) ours_as_text=(\d+) libvterm_ignored=(\d+)", out)]
        total = sum(c[0] for c in counts)
        note += "; of %d sequences ours ignored %d and showed %d as text, libvterm ignored %d" % (
            total, sum(c[1] for c in counts), sum(c[2] for c in counts), sum(c[3] for c in counts))
    return note


SCREEN_START = re.compile(rb"\x1b\[0m(?:\x1b\[2J\x1b\[H|\x1b\[H\x1b\[J)")


def cut_art(inputs, limit):
    """The ANSI art and its UTF-8 twin, both cut after the same screen, the art
    at most `limit` bytes; returns the two paths."""
    mib = limit >> 20
    paths = tuple(os.path.join(inputs, "bbs-%dm.%s" % (mib, ext)) for ext in ("ans", "utf8"))
    if all(os.path.exists(p) for p in paths):
        return paths
    with open(os.path.join(inputs, "bbs.ans"), "rb") as f:
        art = f.read()
    with open(os.path.join(inputs, "bbs.utf8"), "rb") as f:
        twin = f.read()
    starts = [m.start() for m in SCREEN_START.finditer(art)] + [len(art)]
    twin_starts = [m.start() for m in SCREEN_START.finditer(twin)] + [len(twin)]
    screens = max(i for i, at in enumerate(starts) if at <= limit)
    for path, data in zip(paths, (art[:starts[screens]], twin[:twin_starts[screens]])):
        with open(path, "wb") as f:
            f.write(data)
    return paths


def main():
    ap = pairbench.parser(__doc__)
    ap.add_argument("build", help="the build's bench/terminal directory")
    ap.add_argument("--mib", type=float, default=16)
    ap.add_argument("--bin", default="/tmp/bench/bin")
    ap.add_argument("--in", dest="inputs", default="/tmp/bench/in")
    args = ap.parse_args()
    ours_bin = os.path.join(args.build, "bench_terminal")
    checker = os.path.join(args.build, "term_check")
    vtbench = os.path.join(args.bin, "vtbench")
    for tool in (ours_bin, checker, vtbench):
        if not os.access(tool, os.X_OK):
            sys.exit("missing %s (build bench_terminal and term_check; run /work/shared/bench/setup.sh)" % tool)
    common = os.path.join(args.inputs, "vt100-common.txt")
    if not os.path.exists(common):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_vt100_mix.py"), "-o", common], check=True)
    limit = int(args.mib * (1 << 20))
    with pairbench.Session(args) as s:
        for name, what, emu, goal, twin in INPUTS:
            path = os.path.join(args.inputs, name)
            if twin:  # the CP437 art goes to libvterm as its UTF-8 twin: the same screens
                path, twin = cut_art(args.inputs, limit)
            for rows, cols in SIZES:
                size = ["-R", str(rows), "-C", str(cols)] + ([] if twin else ["-n", str(limit)])
                ours = lambda reps, size=size, path=path, emu=emu: summed_seconds(
                    [ours_bin, *size, "-e", str(emu), "-r", str(reps), path])
                peer = lambda reps, size=size, path=twin or path, utf8=["-u"] if twin else []: summed_seconds(
                    [vtbench, *size, *utf8, "-r", str(reps), path])
                note = check(checker, path, emu, size, name == "vt100.txt", twin)
                s.compare("%s (%s) %dx%d" % (name, what, cols, rows), ours, peer, goal=goal, note=note)


if __name__ == "__main__":
    main()
