#!/usr/bin/env python3
"""compare.py - our ZMODEM beside lrzsz, in one run of the peer harness.

usage: bench/zmodem/compare.py [--harness DIR] [--reps N] [--pairs N] [--noise] [--part files,line,pairs,builds]
                               [--builds DIR,DIR] [--positions sender,receiver]

Runs /work/shared/bench/run_bench.py with bench/zmodem/lrzsz_cases.py (VXFER and
RATE_RELAY as there, default build/rel) and prints, for each position, ours,
lrzsz's and the ratio (ours / lrzsz: above 1 is faster), with the load average
before and after.

  files  64 MiB over a socket pair and a pty pair: our sender -> rz beside
         sz -> rz, and sz -> our receiver beside sz -> rz; 1K and 8K subpackets.
  line   a ~17 s file through rate_relay at 115200 bit/s and 1 Mbit/s: the
         payload as a share of the line rate (10 bits a byte), per position.
  pairs  the 64 MiB positions of "files" again, timed in pairs by
         bench/pairbench.py: ours and lrzsz in the same position, N pairs each
         (--pairs, default 10), each run as many transfers as last about a
         second (--min-seconds). The figure is the median of the pairs'
         wall-time ratios, ours / lrzsz (here above 1 is slower), with the
         middle half and the range; --noise adds lrzsz against itself;
         --positions receiver (or sender) times only those positions.
  builds the 64 MiB positions of ours (sender and receiver, 1K subpackets,
         both links) in two builds of vxfer (--builds, default
         build/rel,build/main: Release beside RelWithDebInfo), timed in pairs
         by bench/pairbench.py (--pairs): the median of the pairs' wall-time
         ratios, first build / second, with the middle half and the range, and
         each build's median CPU time (user + system, both programs).
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import pairbench  # noqa: E402
FILES_RE = r"^zmodem-(8k-)?(ours-to-rz-|sz-to-ours-)?(sock|pty)(-1k)?$"
LINE_RE = r"^zmodem-line-"


mbps = pairbench.mbps
fmt = pairbench.fmt


def files_table(res):
    lines = ["| link | subpackets | position | ours MB/s | lrzsz MB/s | ratio | ours 1 KiB s | lrzsz 1 KiB s |",
             "|---|---|---|---:|---:|---:|---:|---:|"]
    for link in ("sock", "pty"):
        for tag, label in (("", "1K"), ("8k-", "8K")):
            peer = res.get("zmodem-%s%s" % (tag, link))
            peer1k = res.get("zmodem-%s%s-1k" % (tag, link))
            for pos, text in (("ours-to-rz", "sender (ours -> rz)"), ("sz-to-ours", "receiver (sz -> ours)")):
                ours = res.get("zmodem-%s%s-%s" % (tag, pos, link))
                ours1k = res.get("zmodem-%s%s-%s-1k" % (tag, pos, link))
                a, b = mbps(ours), mbps(peer)
                ratio = a / b if a and b else None
                lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    link, label, text, fmt(a), fmt(b), fmt(ratio, "%.2f"),
                    fmt((ours1k or {}).get("median_s"), "%.3f"), fmt((peer1k or {}).get("median_s"), "%.3f")))
    return "\n".join(lines)


def line_table(res):
    lines = ["| bit/s | link | position | payload bytes | seconds | % of line | ratio to lrzsz |",
             "|---:|---|---|---:|---:|---:|---:|"]
    for rate in (115200, 1000000):
        for link in ("sock", "pty"):
            peer = res.get("zmodem-line-%d-%s-lrzsz" % (rate, link))
            for pos in ("lrzsz", "ours-to-rz", "sz-to-ours"):
                r = res.get("zmodem-line-%d-%s-%s" % (rate, link, pos))
                share = 100 * r["bytes"] / r["median_s"] / (rate / 10) if r and r.get("median_s") else None
                ratio = peer["median_s"] / r["median_s"] if share and peer and peer.get("median_s") else None
                lines.append("| %d | %s | %s | %s | %s | %s | %s |" % (
                    rate, link, pos, r["bytes"] if r else "", fmt((r or {}).get("median_s"), "%.2f"),
                    fmt(share, "%.1f%%"), fmt(ratio, "%.3f")))
    return "\n".join(lines)


def builds_table(args, builds):
    """Ours in two builds, in pairs (bench/pairbench.py): does the speed depend on
    the optimisation level? The ratio is the first build / the second by time;
    the note gives each build's median CPU seconds (both programs)."""
    source = "/tmp/bench/in/rand-64m.bin"
    vxfers = [os.path.abspath(os.path.join(b, "tools/vxfer/vxfer")) for b in builds]
    names = [os.path.basename(b.rstrip("/")) for b in builds]
    if names[0] == names[1]:
        names = [b.rstrip("/") for b in builds]

    def side(link, sender, vxfer, cpu):
        if sender:
            cmd = ("%s send --zmodem --port-fd 0 %s" % (vxfer, source), "rz -q")
        else:
            cmd = ("sz -q %s" % source, "%s recv --zmodem --port-fd 0" % vxfer)

        def once():
            r = pairbench.linkpair_transfer(link, cmd[0], cmd[1], source, prefix="vexa-builds-", stderr=True)
            if r is None:
                raise RuntimeError("transfer failed")
            fields = dict(f.split("=", 1) for f in r[1].split() if "=" in f)
            cpu.append(float(fields.get("cpu_user", "nan")) + float(fields.get("cpu_sys", "nan")))
            return r[0]
        return pairbench.repeated(once)

    def cpu_note(cpus):
        return "CPU s: %s" % ", ".join("%s %.2f" % (n, statistics.median(c)) if c else "%s FAILED" % n
                                       for n, c in zip(names, cpus))

    with pairbench.Session(args) as s:
        for link in ("sock", "pty"):
            for text, sender in (("sender (ours -> rz)", True), ("receiver (sz -> ours)", False)):
                cpus = ([], [])
                s.compare("%s %s: %s / %s" % (link, text, names[0], names[1]),
                          ours=side(link, sender, vxfers[0], cpus[0]), peer=side(link, sender, vxfers[1], cpus[1]),
                          ratio="time", note=lambda cpus=cpus: cpu_note(cpus))


def pairs_table(args):
    """The 64 MiB positions in pairs (bench/pairbench.py), ours / lrzsz by time."""
    vxfer = os.path.abspath(os.environ.get("VXFER", "build/rel/tools/vxfer/vxfer"))
    source = "/tmp/bench/in/rand-64m.bin"

    def side(link, send, recv):
        return pairbench.transfer_side(link, send, recv, source)

    with pairbench.Session(args) as s:
        for link in ("sock", "pty"):
            for label, ours_opt, sz in (("1K", "", "sz -q"), ("8K", " --8k", "sz -q -8")):
                peer = ("%s %s" % (sz, source), "rz -q")
                positions = (("sender (ours -> rz)", ("%s send --zmodem%s --port-fd 0 %s" % (vxfer, ours_opt, source),
                                                      "rz -q")),
                             ("receiver (sz -> ours)", (peer[0], "%s recv --zmodem%s --port-fd 0" % (vxfer, ours_opt))))
                for text, ours in positions:
                    if text.split()[0] not in args.positions.split(","):
                        continue
                    s.compare("%s %s %s" % (link, label, text), ours=side(link, *ours),
                              peer=side(link, *peer), goal=1.0,
                              ratio="time")
    return ""


def main():
    ap = pairbench.harness_parser(__doc__, "files,line")
    ap.add_argument("--builds", default="build/rel,build/main")
    ap.add_argument("--positions", default="sender,receiver",
                    help="the pairs part's positions to time (sender, receiver or both)")
    a = ap.parse_args()
    parts = a.part.split(",")
    tables = pairbench.harness_tables(a.harness, os.path.join(HERE, "lrzsz_cases.py"), parts,
                                      (("files", FILES_RE, a.reps, files_table), ("line", LINE_RE, 1, line_table)))
    if "pairs" in parts:
        pairs_table(a)
    if tables:
        print(tables)
    if "builds" in parts:
        builds_table(a, a.builds.split(","))


if __name__ == "__main__":
    main()
