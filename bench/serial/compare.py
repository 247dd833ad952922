#!/usr/bin/env python3
"""Runs serial_bench (its defaults: 8 interleaved repetitions) and prints the
median MiB/s of each case and its ratio to the plain copy of the same direction;
the sending cases also beside the plain copy that writes their 1 KiB blocks."""
import json
import subprocess
import sys

PAIRS = {"PortReceive": "RawCopy", "PortReceiveEngine": "RawCopy",
         "PortSend": "RawCopySend", "PortSendEngine": "RawCopySend"}
SAME_SIZE = {"PortSend": "RawCopySend1K", "PortSendEngine": "RawCopySend1K"}


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: compare.py path/to/serial_bench [benchmark flags...]")
    out = subprocess.run([sys.argv[1], "--benchmark_format=json", *sys.argv[2:]],
                         check=True, capture_output=True, text=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"].split("/")[0]] = b["bytes_per_second"] / (1 << 20)
    for name in ("RawCopy", "PortReceive", "PortReceiveEngine", "RawCopySend", "RawCopySend1K", "PortSend",
                 "PortSendEngine"):
        if name not in medians:
            continue
        line = f"{name:18} {medians[name]:7.1f} MiB/s"
        base = PAIRS.get(name)
        if base in medians:
            line += f"  {100 * medians[name] / medians[base]:5.1f}% of {base}"
        same = SAME_SIZE.get(name)
        if same in medians:
            line += f"  {100 * medians[name] / medians[same]:5.1f}% of {same}"
        print(line)


if __name__ == "__main__":
    main()
