#!/usr/bin/env python3
"""The terminal engine (parser and screen buffer) beside libvterm, in pairs.

usage: bench/terminal/compare.py BUILD/bench/terminal [--mib M] [--pairs N] [--noise]
       [--bin /tmp/bench/bin] [--in /tmp/bench/in]

BUILD/bench/terminal holds bench_terminal and term_check. Each case runs
bench_terminal and libvterm's vtbench (/work/shared/bench/setup.sh builds it) in
turns on the first --mib MiB (default 16) of one input at 80x25 and 132x50; a
run repeats the input until it lasts about a second, and the ratio is ours /
libvterm by speed. Both programs run on one thread, so both sides of a pair run
on the same CPU (a different one pair by pair): this machine's CPUs differ in
speed by up to half from minute to minute. Inputs:

  plain.txt         plain text with newlines (VT100)              goal 5x
  bbs.ans           dense colour ANSI art (ANSI); libvterm takes   goal 2x
                    the same screens in UTF-8 (bbs.utf8), both cut
                    after the same screen; its cursor saves (CSI s,
                    which libvterm does not take as a save) are
                    resolved: each CSI u becomes the CUP it returns
                    to at that page size, so both run the same work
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
          ("bbs.ans", "ANSI art, cursor saves resolved", 1, 2.0, "bbs.utf8"),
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


ART_TOKEN = re.compile(rb"\x1b\[([0-9;]*)([@-~])|\r|\n|[^\x1b\r\n]+")


def saved_positions(art, rows, cols):
    """The cell each CSI u of the ANSI art returns to, in order: the cursor
    followed through text (a pending wrap at the last column), CR, LF and the
    cursor moves the art uses, at a page of rows x cols."""
    r, c, pending, saved, out = 1, 1, False, (1, 1), []
    for m in ART_TOKEN.finditer(art):
        if m.group(2) is not None:
            final, params = m.group(2), [int(p) if p else 0 for p in m.group(1).split(b";")]
            n = params[0] or 1
            if final in b"Hf":
                r = min(max(params[0], 1), rows)
                c = min(max(params[1] if len(params) > 1 else 1, 1), cols)
            elif final == b"A":
                r = max(1, r - n)
            elif final == b"B":
                r = min(rows, r + n)
            elif final == b"C":
                c = min(cols, c + n)
            elif final == b"D":
                c = max(1, c - n)
            elif final == b"s":
                saved = (r, c)
                continue
            elif final == b"u":
                out.append(saved)
                r, c = saved
            else:
                continue  # colours and erases leave the cursor
            pending = False
        elif m.group(0) == b"\r":
            c, pending = 1, False
        elif m.group(0) == b"\n":
            r, pending = min(rows, r + 1), False
        else:
            left = len(m.group(0))
            while left:
                if pending:
                    c, r, pending = 1, min(rows, r + 1), False
                k = min(left, cols - c + 1)
                left -= k
                c += k
                if c > cols:
                    c, pending = cols, True
    return out


def resolve_saves(paths, rows, cols):
    """The art and its twin with CSI s dropped and each CSI u made the CUP it
    returns to (term_check shows that both engines then draw the same pages)."""
    out = tuple("%s-%dx%d%s" % (*os.path.splitext(p)[:1], cols, rows, os.path.splitext(p)[1]) for p in paths)
    if all(os.path.exists(p) for p in out):
        return out
    with open(paths[0], "rb") as f:
        cups = saved_positions(f.read(), rows, cols)
    for src, dst in zip(paths, out):
        with open(src, "rb") as f:
            data = f.read().replace(b"\x1b[s", b"")
        it = iter(cups)
        with open(dst, "wb") as f:
            f.write(re.sub(rb"\x1b\[u", lambda m: b"\x1b[%d;%dH" % next(it), data))
    return out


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
            art = cut_art(args.inputs, limit) if twin else None
            for rows, cols in SIZES:
                if art:  # the CP437 art goes to libvterm as its UTF-8 twin: the same screens
                    path, twin = resolve_saves(art, rows, cols)
                size = ["-R", str(rows), "-C", str(cols)] + ([] if twin else ["-n", str(limit)])
                ours = lambda reps, size=size, path=path, emu=emu: summed_seconds(
                    [ours_bin, *size, "-e", str(emu), "-r", str(reps), path])
                peer = lambda reps, size=size, path=twin or path, utf8=["-u"] if twin else []: summed_seconds(
                    [vtbench, *size, *utf8, "-r", str(reps), path])
                note = check(checker, path, emu, size, name == "vt100.txt", twin)
                s.compare("%s (%s) %dx%d" % (name, what, cols, rows), ours, peer, goal=goal, note=note, one_cpu=True)


if __name__ == "__main__":
    main()
