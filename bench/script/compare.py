#!/usr/bin/env python3
"""compare.py - the script's binary send beside a plain cat, at a serial line's pace.

usage: bench/script/compare.py [--build DIR] [--pairs N] [--noise] [--rates 115200,1000000] [--link pty|sock]

For each rate, rate_relay (bench/zmodem) joins a sender to a reader that
hashes what arrives. Ours: vxscript running "SENDFILE file" on the port that
adopts fd 0. The peer: cat of the same file. They run in pairs
(bench/pairbench.py) on the same file (about 5 s of line time, so one run is a
pairbench run); each pair gives the rate ratio ours / cat (cat's seconds over
ours: 1.0 means the same rate). The median ratio is printed with the middle
half and the range against the goal of 0.95, and the load average before and
after. Over a socket pair (the default) every run's hash is checked against the
file's.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import pairbench  # noqa: E402

GOAL = 0.95


def timed_run(relay, rate, link, sender, out):
    # A pty reader sees an I/O error, not an end of file, when the sender's end closes.
    reader = "(cat 2>/dev/null; true) | sha256sum > " + out
    done = subprocess.run([relay, "-t", "120", "-r", str(rate), link, sender, reader],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    m = re.search(r"seconds=([0-9.]+)", done.stderr)
    if done.returncode != 0 or not m:
        raise RuntimeError("run failed: %s\n%s" % (sender, done.stderr))
    return float(m.group(1)), open(out).read().split()[0]


def main():
    ap = pairbench.parser(__doc__)
    ap.set_defaults(pairs=7)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "rel"))
    ap.add_argument("--rates", default="115200,1000000")
    # On a pty the reader's own line drops its last unread bytes at the hang-up
    # that ends the run, so only a socket pair's bytes are checked.
    ap.add_argument("--link", default="sock", choices=["pty", "sock"])
    a = ap.parse_args()
    relay = os.path.join(a.build, "bench", "zmodem", "rate_relay")
    vxscript = os.path.join(a.build, "tools", "vxscript", "vxscript")
    for tool in (relay, vxscript):
        if not os.access(tool, os.X_OK):
            sys.exit("missing %s (build the vxscript and rate_relay targets)" % tool)
    work = tempfile.mkdtemp(prefix="vexa-bench-script-")
    with pairbench.Session(a) as s:
        for rate in [int(r) for r in a.rates.split(",")]:
            size = rate // 10 * 5  # five seconds of line time
            data = os.urandom(size)
            path = os.path.join(work, "send.bin")
            open(path, "wb").write(data)
            want = hashlib.sha256(data).hexdigest()
            script = os.path.join(work, "send.scr")
            open(script, "w").write("SENDFILE '%s'\r\n" % path)
            out = os.path.join(work, "hash")

            def sender(cmd, who, rate=rate, want=want):
                def once():
                    seconds, got = timed_run(relay, rate, a.link, cmd, out)
                    if got != want and a.link == "sock":
                        raise RuntimeError("%s: wrong bytes at %d bit/s" % (who, rate))
                    return seconds
                return pairbench.repeated(once)

            s.compare("%d bit/s %s, %d bytes: ours / cat" % (rate, a.link, size),
                      ours=sender("%s --port-fd 0 --timeout 100 %s" % (vxscript, script), "ours"),
                      peer=sender("cat %s" % path, "cat"), goal=GOAL)
    subprocess.run(["rm", "-rf", work])

if __name__ == "__main__":
    main()
