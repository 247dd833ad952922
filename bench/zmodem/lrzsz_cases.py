# Our ZMODEM (tools/vxfer) beside lrzsz, as cases for the peer harness:
#   run_bench.py --cases bench/zmodem/lrzsz_cases.py ...
# (bench/zmodem/compare.py runs it and prints ours, lrzsz's and the ratio.)
#
# Executed by run_bench.py in its own namespace (xfer, case, IN, B, LP, fsize).
# VXFER and RATE_RELAY name the built programs (defaults: build/rel).
#
# 1. 64 MiB over a socket pair and over a pty pair, each of our ends against
#    lrzsz, beside the harness's own sz -> rz cases (zmodem-sock, zmodem-pty,
#    zmodem-8k-sock, zmodem-8k-pty):
#      zmodem-ours-to-rz-LINK     our sender -> rz       (lrzsz: zmodem-LINK)
#      zmodem-sz-to-ours-LINK     sz -> our receiver     (lrzsz: zmodem-LINK)
#      zmodem-8k-...              the same with 8K subpackets (ours --8k, sz -8)
#    On a pty the sender is on the master, the receiver on the slave.
# 2. A file sized for ~17 s through rate_relay at 115200 bit/s and 1 Mbit/s
#    (10 bits a byte, as 8N1), each position: zmodem-line-RATE-LINK-POS with
#    POS = lrzsz (sz -> rz), ours-to-rz, sz-to-ours.
import os
import shlex

VXFER = os.path.abspath(os.environ.get("VXFER", "build/rel/tools/vxfer/vxfer"))
RATE_RELAY = os.path.abspath(os.environ.get("RATE_RELAY", "build/rel/bench/zmodem/rate_relay"))


def _ours_send(path, use8k=False):
    return "%s send --zmodem%s --port-fd 0 %s" % (VXFER, " --8k" if use8k else "", path)


def _ours_recv(use8k=False):
    return "%s recv --zmodem%s --port-fd 0" % (VXFER, " --8k" if use8k else "")


for _link in ("sock", "pty"):
    for _k8, _tag, _sz in ((False, "", "sz -q"), (True, "8k-", "sz -q -8")):
        for _size, _payload in (("", "rand-64m.bin"), ("-1k", "rand-1k.bin")):
            _tiny = lambda pos: None if _size else "zmodem-%s%s-%s-1k" % (_tag, pos, _link)
            _note = "fixed cost" if _size else ""
            xfer("zmodem-%sours-to-rz-%s%s" % (_tag, _link, _size), "zmodem", _link,
                 _ours_send("%s/%s" % (IN, _payload), _k8), "rz -q", _payload,
                 tiny=_tiny("ours-to-rz"), note=_note)
            xfer("zmodem-%ssz-to-ours-%s%s" % (_tag, _link, _size), "zmodem", _link,
                 "%s %s/%s" % (_sz, IN, _payload), _ours_recv(_k8), _payload,
                 tiny=_tiny("sz-to-ours"), note=_note)
    # the harness has no 1 KiB case beside its 8K one
    xfer("zmodem-8k-%s-1k" % _link, "zmodem", _link, "sz -q -8 %s/rand-1k.bin" % IN, "rz -q", "rand-1k.bin",
         note="fixed cost")
    for _c in CASES:
        if _c["name"] == "zmodem-8k-%s" % _link:
            _c["tiny"] = "zmodem-8k-%s-1k" % _link

# Line-rate runs: the file is cut from a generated input, sized for ~17 s.
_LINE_FILES = {115200: ("rand-192k.bin", 192 * 1024), 1000000: ("rand-1536k.bin", 1536 * 1024)}


def _line_case(rate, link, pos, send, recv, payload, nbytes):
    name = "zmodem-line-%d-%s-%s" % (rate, link, pos)
    rxdir = "%s/rx/%s" % (B, name)
    src = "%s/%s" % (IN, payload)
    cmd = "%s -t 120 -r %d %s %s %s" % (RATE_RELAY, rate, link, shlex.quote(send),
                                        shlex.quote("cd %s && %s" % (rxdir, recv)))
    prepare = "rm -rf %s && mkdir -p %s && { [ -s %s ] || head -c %d %s/rand-4m.bin > %s; }" % (
        rxdir, rxdir, src, nbytes, IN, src)
    case(name, "zmodem-line", cmd, nbytes=nbytes, kind="pair", prepare=prepare,
         verify="cmp %s %s/%s" % (src, rxdir, payload), reps=1, link=None,
         note="%d bit/s, 10 bits a byte" % rate)


for _rate, (_payload, _nbytes) in _LINE_FILES.items():
    for _link in ("sock", "pty"):
        _src = "%s/%s" % (IN, _payload)
        _line_case(_rate, _link, "lrzsz", "sz -q " + _src, "rz -q", _payload, _nbytes)
        _line_case(_rate, _link, "ours-to-rz", _ours_send(_src), "rz -q", _payload, _nbytes)
        _line_case(_rate, _link, "sz-to-ours", "sz -q " + _src, _ours_recv(), _payload, _nbytes)

# Each comparison's rows run next to each other (lrzsz, then ours), so that the
# machine's load changes as little as possible between them.
_order = []
for _link in ("sock", "pty"):
    for _tag in ("", "8k-"):
        for _size in ("-1k", ""):
            _order += ["zmodem-%s%s%s" % (_tag, _link, _size), "zmodem-%sours-to-rz-%s%s" % (_tag, _link, _size),
                       "zmodem-%ssz-to-ours-%s%s" % (_tag, _link, _size)]
_moved = [c for n in _order for c in CASES if c["name"] == n]
CASES[:] = [c for c in CASES if c["name"] not in _order] + _moved
