# Our YMODEM and ASCII (tools/vxfer) beside lrzsz and cat, as cases for the peer harness:
#   run_bench.py --cases bench/ymodem/lrzsz_cases.py ...
# (bench/ymodem/compare.py runs it and prints ours, the peer's and the ratio.)
#
# Executed by run_bench.py in its own namespace (xfer, case, IN, B, LP, fsize).
# VXFER and RATE_RELAY name the built programs (defaults: build/rel).
#
# 1. 16 MiB over a socket pair, beside the harness's own sb -k -> rb
#    (ymodem-sock-16m):
#      ymodem-ours-to-rb-sock      our sender -> rb
#      ymodem-sbk-to-ours-sock     sb -k -> our receiver
#      ymodem-sb-to-ours-g-sock    sb -> our G receiver (sb streams after "G")
# 2. ASCII through rate_relay at 115200 bit/s and 1 Mbit/s (10 bits a byte),
#    no delays, a text file sized for ~17 s, against cat:
#      ascii-line-RATE-pty-send    our sender -> cat > file
#      ascii-line-RATE-pty-recv    cat file; printf '\032' -> our receiver
#    (the received file ends with that Ctrl-Z: it is checked apart). On a pty,
#    as on a serial line, a sender is held to the line's pace; on a socket
#    pair the whole file fits in the kernel's buffer, the sender (ours or cat)
#    is done at once, and the relay gives the other side only 10 s more.
import os
import shlex

VXFER = os.path.abspath(os.environ.get("VXFER", "build/rel/tools/vxfer/vxfer"))
RATE_RELAY = os.path.abspath(os.environ.get("RATE_RELAY", "build/rel/bench/zmodem/rate_relay"))

_BIG = "rand-16m.bin"
xfer("ymodem-ours-to-rb-sock", "xymodem", "sock", "%s send --ymodem --port-fd 0 %s/%s" % (VXFER, IN, _BIG),
     "rb -q", _BIG)
xfer("ymodem-sbk-to-ours-sock", "xymodem", "sock", "sb -q -k %s/%s" % (IN, _BIG),
     "%s recv --ymodem --port-fd 0" % VXFER, _BIG)
xfer("ymodem-sb-to-ours-g-sock", "xymodem", "sock", "sb -q %s/%s" % (IN, _BIG),
     "%s recv --ymodem-g --port-fd 0" % VXFER, _BIG, note="G: sb streams")

# ASCII at line rate: a text file of ~17 s at each rate, cut from plain.txt
# with any Ctrl-Z taken out.
_ASCII_FILES = {115200: ("ascii-192k.txt", 192 * 1024), 1000000: ("ascii-1536k.txt", 1536 * 1024)}


def _ascii_case(rate, pos, payload, nbytes):
    name = "ascii-line-%d-pty-%s" % (rate, pos)
    rxdir = "%s/rx/%s" % (B, name)
    src = "%s/%s" % (IN, payload)
    if pos == "send":
        # The relay hangs up cat's end as soon as it has handed over the last
        # byte: what cat had not read by then is lost to it (a pty hang-up
        # drops it), so the last KiB is not compared; the relay counts it carried.
        send, recv = "%s send --ascii --port-fd 0 %s" % (VXFER, src), "head -c %d > out.txt; true" % nbytes
        verify = "cmp -n %d %s %s/out.txt" % (nbytes - 1024, src, rxdir)
    else:
        # cat stays a moment after its Ctrl-Z, so its last bytes leave the pty
        # before it hangs up; our receiver ends at the Ctrl-Z.
        send, recv = "cat %s; printf '\\032'; sleep 2" % src, "%s recv --ascii --port-fd 0 out.txt" % VXFER
        verify = "cmp -n %d %s %s/out.txt && [ $(stat -c %%s %s/out.txt) -eq %d ]" % (
            nbytes, src, rxdir, rxdir, nbytes + 1)
    cmd = "%s -t 120 -r %d pty %s %s" % (RATE_RELAY, rate, shlex.quote(send),
                                         shlex.quote("cd %s && %s" % (rxdir, recv)))
    prepare = "rm -rf %s && mkdir -p %s && { [ -s %s ] || tr -d '\\032' < %s/plain.txt | head -c %d > %s; }" % (
        rxdir, rxdir, src, IN, nbytes, src)
    case(name, "ascii-line", cmd, nbytes=nbytes, kind="pair", prepare=prepare, verify=verify, reps=1,
         link=None, note="%d bit/s, 10 bits a byte" % rate)


for _rate, (_payload, _nbytes) in _ASCII_FILES.items():
    for _pos in ("send", "recv"):
        _ascii_case(_rate, _pos, _payload, _nbytes)

# Each comparison's rows run next to each other (the peer, then ours).
_order = ["ymodem-sock-16m", "ymodem-ours-to-rb-sock", "ymodem-sbk-to-ours-sock", "ymodem-sb-to-ours-g-sock"]
_moved = [c for n in _order for c in CASES if c["name"] == n]
CASES[:] = [c for c in CASES if c["name"] not in _order] + _moved
