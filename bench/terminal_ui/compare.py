#!/usr/bin/env python3
"""A painted terminal window fed over a pty through the serial port, beside the
terminal engine alone on the same input, in pairs.

usage: QT_QPA_PLATFORM=offscreen bench/terminal_ui/compare.py BUILD/bench/terminal_ui/bench_terminal_ui
       [--mib M] [--pairs N] [--in /tmp/bench/in]

Each run feeds the first --mib MiB (default 4) of an input as many times as make
it last about a second. The goal row pairs the window with a plain reader of
the same pty (poll, then a 64 KiB read), by speed: at least 0.9; the painted
frames per second while the data flowed are the median over the window's runs
(goal at least 30). The other rows say where the time goes, without a goal: the
window against the engine alone on the same bytes (a pty alone cannot feed the
engine's pace, see the last row); the window against its line alone (the same
pty, port and hand-off to the Qt thread, the bytes only taken): what the engine
and the painting cost over the line; and the plain reader against the engine
alone: the most any reader takes from this line.
"""
import os
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pairbench  # noqa: E402

INPUTS = (("plain.txt", 3), ("bbs.ans", 1), ("vt100-common.txt", 3))
GOAL_RATIO, GOAL_FPS = 0.9, 30


def main():
    ap = pairbench.parser(__doc__)
    ap.add_argument("bench")
    ap.add_argument("--mib", type=int, default=4)
    ap.add_argument("--in", dest="inputs", default="/tmp/bench/in")
    args = ap.parse_args()
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    with pairbench.Session(args) as s:
        for name, emu in INPUTS:
            path = os.path.join(args.inputs, name)
            if not os.path.exists(path):
                s.print("| %s | missing (bench/terminal/compare.py or /work/shared/bench/setup.sh makes it) |" % name)
                continue
            fps = []

            def run(mode, reps, path=path, emu=emu, fps=fps):
                out = subprocess.run([args.bench, "-e", str(emu), "-m", str(args.mib), "-r", str(reps), mode, path],
                                     capture_output=True, text=True, check=True, timeout=600).stdout
                m = re.search(r"seconds=([0-9.]+) .* fps=([0-9.]+)", out)
                if mode == "window":
                    fps.append(float(m.group(2)))
                return float(m.group(1))

            s.compare("%s: window / plain pty reader" % name, lambda reps: run("window", reps),
                      lambda reps: run("pty", reps), goal=GOAL_RATIO)
            s.compare("%s: window / engine alone" % name, lambda reps: run("window", reps),
                      lambda reps: run("engine", reps))
            # The line alone (pty, port, dispatch thread, hand-off to the Qt
            # thread, no engine): what the window costs over its line.
            s.compare("%s: window / line alone" % name, lambda reps: run("window", reps),
                      lambda reps: run("line", reps), note="engine and painting over the line")
            s.compare("%s: pty read alone / engine alone" % name, lambda reps: run("pty", reps),
                      lambda reps: run("engine", reps), note="the line's ceiling: a plain reader of the same pty")
            if fps:
                median = statistics.median(fps)
                s.print("| %s: painted frames per second | %.1f | | %.1f-%.1f | %d | %s >= %d | while data flowed |" % (
                    name, median, min(fps), max(fps), len(fps), "met" if median >= GOAL_FPS else "MISSED", GOAL_FPS))


if __name__ == "__main__":
    main()
