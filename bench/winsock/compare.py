#!/usr/bin/env python3
"""The port over TCP beside a plain socket copy and lrzsz ZMODEM over a socket
pair, all in one run. Needs /work/shared/bench/setup.sh (linkpair, inputs).

    bench/winsock/compare.py BUILD/bench/winsock/bench_winsock [-m MiB] [--reps N]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

B = "/tmp/bench"
LP = B + "/bin/linkpair"
PAYLOAD = B + "/in/rand-64m.bin"


def zmodem_rate(reps):
    best = 0.0
    rx = B + "/rx/winsock-zmodem"
    for _ in range(reps):
        shutil.rmtree(rx, ignore_errors=True)
        os.makedirs(rx)
        out = subprocess.run([LP, "-t", "120", "sock", "sz -q " + PAYLOAD, "cd %s && rz -q" % rx],
                             capture_output=True, text=True)
        out = out.stdout + out.stderr
        m = re.search(r"seconds=([0-9.]+)", out)
        ok = subprocess.run(["cmp", PAYLOAD, rx + "/rand-64m.bin"]).returncode == 0
        if m and ok:
            best = max(best, os.path.getsize(PAYLOAD) / float(m.group(1)) / 1e6)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bench")
    ap.add_argument("-m", type=int, default=256)
    ap.add_argument("--reps", type=int, default=3)
    a = ap.parse_args()
    if not os.path.exists(LP) or not os.path.exists(PAYLOAD):
        sys.exit("run /work/shared/bench/setup.sh --no-apt first")
    out = subprocess.run([a.bench, "-m", str(a.m), "-r", str(a.reps)], capture_output=True, text=True).stdout
    print(out, end="")
    best = dict(re.findall(r"(port-engine|port-window|plain-socket-copy)=([0-9.]+)", out))
    port, copy = float(best["port-engine"]), float(best["plain-socket-copy"])
    zm = zmodem_rate(a.reps)
    print("lrzsz ZMODEM over a socket pair: %.1f MB/s" % zm)
    print("port / ZMODEM = %.2f (goal >= 4), port / plain copy = %.2f" % (port / zm, port / copy))


if __name__ == "__main__":
    main()
