# Our Kermit (tools/vxfer) beside C-Kermit, as cases for the peer harness:
#   run_bench.py --cases bench/kermit/ckermit_cases.py ...
# (bench/kermit/compare.py times them in pairs and prints the ratios.)
#
# Executed by run_bench.py in its own namespace (xfer, case, IN, B, LP, fsize).
# VXFER names the built program (default: build/rel).
#
# 16 MiB over a socket pair and a pty pair, 1024-byte packets and 27 windows:
#   kermit-k1024-LINK          C-Kermit -> C-Kermit (bench/kermit/ck_xfer.sh)
#   kermit-ours-to-ck-LINK     our sender -> C-Kermit
#   kermit-ck-to-ours-LINK     C-Kermit -> our receiver
# beside the harness's ckermit-stream-LINK (C-Kermit's own fastest, 9024-byte
# streaming). On a pty the sender is on the master, the receiver on the slave.
import os

VXFER = os.path.abspath(os.environ.get("VXFER", "build/rel/tools/vxfer/vxfer"))
CK = os.path.abspath(os.environ.get("CK_XFER", "bench/kermit/ck_xfer.sh"))
KERMIT_OPTS = "--kermit --long 1024 --windows 27 --check 3"

for _link in ("sock", "pty"):
    _src = "%s/rand-16m.bin" % IN
    xfer("kermit-k1024-%s" % _link, "kermit", _link, "%s send %s" % (CK, _src), "%s recv ." % CK, "rand-16m.bin")
    xfer("kermit-ours-to-ck-%s" % _link, "kermit", _link,
         "%s send %s --port-fd 0 %s" % (VXFER, KERMIT_OPTS, _src), "%s recv ." % CK, "rand-16m.bin")
    xfer("kermit-ck-to-ours-%s" % _link, "kermit", _link,
         "%s send %s" % (CK, _src), "%s recv %s --port-fd 0" % (VXFER, KERMIT_OPTS), "rand-16m.bin")
