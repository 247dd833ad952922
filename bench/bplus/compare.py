#!/usr/bin/env python3
"""compare.py - B+ through a line-rate relay beside a plain copy of the same bytes.

usage: bench/bplus/compare.py [--build DIR] [--pairs N] [--rates 115200,1000000] [--link sock|pty]

Each case moves a file of random data through bench/zmodem's rate_relay (10 bits
a byte, 1 KiB buffered each way) between tools/vxfer --bplus (our terminal side)
and the test B+ host program (tests/peers/bplus_host): 2048-byte blocks, window
2, the default quote set. Download: the host sends, we receive; upload: the host
asks, we send (--2k: blocks of the agreed size). Beside each run, in the same
pair, `cat` moves the same file through the same relay: the line as fast as a
plain program can fill it. Printed per case: the payload as a share of the line
rate (B+ and cat, medians), the median of the pairs' ratios B+ / cat (time; above
1 is slower) with the smallest and largest, and the load average before and after.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def relay(build, rate, link, a, b, timeout):
    cmd = [os.path.join(build, "bench/zmodem/rate_relay"), "-t", str(timeout), "-r", str(rate), link, a, b]
    res = subprocess.run(cmd, capture_output=True, text=True)
    seconds = None
    for line in res.stderr.splitlines():
        if line.startswith("linkpair:"):
            fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
            if fields.get("A") == "exit0" and fields.get("B") == "exit0":
                seconds = float(fields["seconds"])
    return seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build/main"))
    ap.add_argument("--pairs", type=int, default=3)
    ap.add_argument("--rates", default="115200,1000000")
    ap.add_argument("--link", default="sock")
    ap.add_argument("--seconds", type=float, default=10.0, help="line time of each file")
    args = ap.parse_args()
    vxfer = os.path.join(args.build, "tools/vxfer/vxfer")
    host = os.path.join(args.build, "tests/peers/bplus_host")
    work = tempfile.mkdtemp(prefix="vexa-bplus-bench-")
    print("load before:", load())
    print("| bit/s | direction | payload bytes | B+ % of line | cat % of line | B+ / cat (median) | min | max |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|")
    for rate in [int(r) for r in args.rates.split(",")]:
        line_bps = rate / 10.0
        size = int(line_bps * args.seconds)
        data = os.urandom(size)
        src = os.path.join(work, "SRC.BIN")
        with open(src, "wb") as f:
            f.write(data)
        timeout = int(args.seconds * 4 + 30)
        for direction in ("download", "upload"):
            ratios, ours, plain = [], [], []
            for _ in range(args.pairs):
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)  # an existing file would be renamed, not replaced
                os.makedirs(out)
                if direction == "download":
                    a = f"{vxfer} recv --bplus --port-fd 0 --timeout {timeout} {out}"
                    b = f"{host} --download {src} --name got.bin --timeout {timeout}"
                    got = os.path.join(out, "GOT.BIN")
                else:
                    a = f"{vxfer} send --bplus --2k --port-fd 0 --timeout {timeout} {work}"
                    got = os.path.join(out, "up.bin")
                    b = f"{host} --upload src.bin --out {got} --timeout {timeout}"
                t = relay(args.build, rate, args.link, a, b, timeout)
                ok = t is not None and os.path.exists(got) and open(got, "rb").read() == data
                c = relay(args.build, rate, args.link, f"cat {src}", f"cat > {os.path.join(out, 'cat.bin')}", timeout)
                if ok and c:
                    ours.append(size / t / line_bps * 100)
                    plain.append(size / c / line_bps * 100)
                    ratios.append(t / c)
                else:
                    print(f"  {rate} {direction}: a run failed (B+ {t}, cat {c}, file intact {ok})", file=sys.stderr)
            if ratios:
                print(f"| {rate} | {direction} | {size} | {statistics.median(ours):.1f}% | "
                      f"{statistics.median(plain):.1f}% | {statistics.median(ratios):.3f} | "
                      f"{min(ratios):.3f} | {max(ratios):.3f} |")
            else:
                print(f"| {rate} | {direction} | {size} | FAILED | | | | |")
    print("load after:", load())
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
