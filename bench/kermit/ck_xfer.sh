#!/bin/bash
# ck_xfer.sh send FILE | recv DIR
# C-Kermit with its line on the inherited fd 0, at the fastest settings our
# Kermit shares with it: 1024-byte packets both ways, 27 sliding windows,
# C-Kermit's default prefixing, no streaming (the peer harness's "win" profile
# asks for 9024 bytes and 32 windows, which a peer of ours answers with 500
# bytes and one window). Its console (fd 1) goes to stderr so that nothing it
# prints reaches the link.
set -u
what=$1 arg=$2
opts='set carrier-watch off, set flow-control none, set file type binary, set file names literal, set file collision overwrite, set transfer display none, set delay 0, set receive packet-length 1024, set send packet-length 1024, set window 27, set streaming off, set reliable off'
exec 1>&2
case $what in
  send) exec kermit -Y -q -l 0 -C "$opts, send $arg, if fail exit 1, exit 0";;
  recv) cd "$arg" && exec kermit -Y -q -l 0 -C "$opts, receive, if fail exit 1, exit 0";;
  *) echo "usage: $0 send FILE | recv DIR" >&2; exit 2;;
esac
