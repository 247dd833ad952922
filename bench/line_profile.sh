#!/bin/bash
# line_profile.sh [-n RUNS] [-c CASES] BUILD [BUILD...]
#
# Context switches and CPU per MiB of the serial line's three paths, each
# beside its plain peer, under perf:
#
#   receive   serial_bench PortReceive (the window path), 4 x 4 MiB, beside
#             RawCopy (a plain reader of the same pty); one process: for
#             "alone" a second run is counted per thread (perf record of the
#             scheduler's tracepoints), leaving out the thread writing into
#             the master
#   zmodem    sz -8 -> our receiver (vxfer recv --zmodem --8k) on a pty pair,
#             64 MiB, beside sz -8 -> rz
#   kermit-sock, kermit-pty
#             our sender (vxfer send --kermit, 1024-byte packets, 27 windows)
#             -> C-Kermit, 16 MiB, beside C-Kermit -> C-Kermit at the same
#             settings (bench/kermit/ck_xfer.sh), over a socket pair and a pty
#             pair
#
# "whole" counts everything the run starts (both ends of the line, all
# threads); "alone" our end only (the receiving or sending program, or the
# port's threads and the window's), and for the peer the program in the same
# position (rz, C-Kermit's sender, the plain reader's thread).
#
# Each round runs every case once per build and once for the peer, the order
# turning round by round so that no side always goes first; -n rounds (default
# 5). The 1-minute load average is printed with every run. At the end, per case
# and side, the medians per MiB. CASES is a comma list (default all four).
# Needs /usr/bin/perf (Debian package linux-perf), the peer harness's linkpair and inputs (/tmp/bench), rz,
# sz and kermit. The peer of the receive case runs from the first BUILD.
set -euo pipefail

runs=5
cases=receive,zmodem,kermit-sock,kermit-pty
while getopts n:c: opt; do
    case $opt in
        n) runs=$OPTARG ;;
        c) cases=$OPTARG ;;
        *) sed -n '2,/^set/p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-n RUNS] [-c CASES] BUILD [BUILD...]" >&2; exit 2; }
for c in ${cases//,/ }; do
    case $c in receive|zmodem|kermit-sock|kermit-pty) ;; *) echo "$0: no case '$c'" >&2; exit 2 ;; esac
done

here=$(cd "$(dirname "$0")" && pwd)
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
linkpair=/tmp/bench/bin/linkpair
input=/tmp/bench/in
ck="$here/kermit/ck_xfer.sh"
kermit_opts="--kermit --long 1024 --windows 27 --check 3"
events=context-switches,task-clock
serial_iterations=4  # of 4 MiB each
work=$(mktemp -d /tmp/line-profile.XXXXXX)
results="$work/results.tsv"
trap 'rm -rf "$work"' EXIT

load1() { cut -d' ' -f1 /proc/loadavg; }

# perf stat -x, output: "value,unit,event,..."; prints "switches msec".
stat_pair() {
    awk -F, '$3 ~ /^context-switches/ { cs = $1 } $3 ~ /^task-clock/ { ms = $1 } END { print cs, ms }' "$1"
}

# One transfer over linkpair under perf stat (whole), the end we watch under a
# perf stat of its own (alone). Args: link send recv watched(send|recv) file.
transfer() {
    local link=$1 send=$2 recv=$3 watched=$4 file=$5 rx="$work/rx"
    rm -rf "$rx" "$work/alone.txt" && mkdir -p "$rx"
    local alone="perf stat -x, -e $events -o $work/alone.txt --"
    if [ "$watched" = send ]; then send="$alone $send"; else recv="$alone $recv"; fi
    local t0 t1
    t0=$(date +%s.%N)
    perf stat -x, -e $events -o "$work/whole.txt" -- \
        "$linkpair" -t 300 "$link" "$send" "cd $rx && $recv" >/dev/null 2>&1 || return 1
    t1=$(date +%s.%N)
    cmp -s "$file" "$rx/$(basename "$file")" || return 1
    echo "$(stat_pair "$work/whole.txt") $(stat_pair "$work/alone.txt") $(echo "$t1 - $t0" | bc)"
}

# serial_bench's case twice: under perf stat (whole: every thread of the
# process), then under perf record of the scheduler's tracepoints, which give
# each thread's switches (sched_switch, the thread leaving its CPU) and CPU
# time (sched_stat_runtime); alone = all but the thread that writes into the
# master. That thread is the last one the main thread starts before the first
# thread of that batch ends (the bench joins its writer before it closes the
# port).
serial_case() {
    local bin=$1 case=$2 t0 t1
    local run=("$bin" --iterations="$serial_iterations" --benchmark_repetitions=1 --benchmark_filter="^$case(/|\$)")
    t0=$(date +%s.%N)
    perf stat -x, -e $events -o "$work/whole.txt" -- "${run[@]}" >/dev/null 2>&1 || return 1
    t1=$(date +%s.%N)
    perf record -q -e sched:sched_switch,sched:sched_stat_runtime -o "$work/perf.data" -- "${run[@]}" \
        >/dev/null 2>&1 || return 1
    perf script -i "$work/perf.data" -F tid,event,trace --show-task-events 2>/dev/null > "$work/sched.txt"
    python3 - "$work/sched.txt" "$(stat_pair "$work/whole.txt")" "$(echo "$t1 - $t0" | bc)" <<'EOF'
import collections, re, sys
switches, runtime = collections.Counter(), collections.Counter()
pid, forks, writers = None, [], set()
for line in open(sys.argv[1]):
    m = re.search(r"PERF_RECORD_(FORK|EXIT)\((\d+):(\d+)\):\((\d+):(\d+)\)", line)
    if m:
        kind, cpid, ctid, ppid, ptid = m.group(1), *map(int, m.groups()[1:])
        if pid is None and kind == "FORK" and cpid == ppid:
            pid = cpid  # the process that starts the first thread: the bench
        if pid is None or cpid != pid:
            continue
        if kind == "FORK" and ptid == pid:
            forks.append(ctid)
        elif kind == "EXIT" and ctid in forks:
            writers.add(forks[-1])
            forks = []
        continue
    f = line.split(None, 1)
    if len(f) < 2 or not f[0].isdigit():
        continue
    tid = int(f[0])  # only what a thread records of itself
    m = re.search(r"sched_switch: .*prev_pid=(\d+) ", f[1])
    if m and int(m.group(1)) == tid:
        switches[tid] += 1
        continue
    m = re.search(r"sched_stat_runtime: .* pid=(\d+) runtime=(\d+)", f[1])
    if m and int(m.group(1)) == tid:
        runtime[tid] += int(m.group(2))
ours = lambda t: t not in writers
print(sys.argv[2], sum(n for t, n in switches.items() if ours(t)),
      sum(n for t, n in runtime.items() if ours(t)) / 1e6, sys.argv[3])
EOF
}

# One run of a case on one side ("build N" or "peer"): "switches ms switches ms
# seconds MiB", the first pair whole, the second alone.
run_one() {
    local case=$1 side=$2 bin
    if [ "$side" = peer ]; then bin=${builds[0]}; else bin=${builds[$side]}; fi
    local vx="$bin/tools/vxfer/vxfer" out
    case $case in
        receive)
            if [ "$side" = peer ]; then out=$(serial_case "$bin/bench/serial/serial_bench" RawCopy) || return 1
            else out=$(serial_case "$bin/bench/serial/serial_bench" PortReceive) || return 1; fi
            echo "$out $((serial_iterations * 4))" ;;
        zmodem)
            local f="$input/rand-64m.bin" recv="$vx recv --zmodem --8k --port-fd 0"
            [ "$side" = peer ] && recv="rz -q"
            out=$(transfer pty "sz -q -8 $f" "$recv" recv "$f") || return 1
            echo "$out 64" ;;
        kermit-sock|kermit-pty)
            local f="$input/rand-16m.bin" send="$vx send $kermit_opts --port-fd 0 $input/rand-16m.bin"
            [ "$side" = peer ] && send="$ck send $f"
            out=$(transfer "${case#kermit-}" "$send" "$ck recv ." send "$f") || return 1
            echo "$out 16" ;;
    esac
}

sides=(peer)
for i in "${!builds[@]}"; do sides+=("$i"); done
labels=("$@")
name_of() { if [ "$1" = peer ]; then echo peer; else echo "${labels[$1]}"; fi; }
width=4
for l in "${labels[@]}"; do [ ${#l} -gt "$width" ] && width=${#l}; done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "per run: per MiB, switches and CPU ms whole, then alone; seconds of the run"
for ((r = 0; r < runs; r++)); do
    for c in ${cases//,/ }; do
        n=${#sides[@]}
        for ((k = 0; k < n; k++)); do
            side=${sides[$(((k + r) % n))]}
            l=$(load1)
            if out=$(run_one "$c" "$side"); then
                printf '%s\t%s\t%s\t%s\n' "$c" "$(name_of "$side")" "$l" "$out" >> "$results"
                printf 'run %d %-11s %-*s load %5s: %s\n' $((r + 1)) "$c" "$width" "$(name_of "$side")" "$l" \
                    "$(echo "$out" | awk '{ printf "%6.0f %6.1f %6.0f %6.1f  %.2f s", $1/$6, $2/$6, $3/$6, $4/$6, $5 }')"
            else
                printf 'run %d %-11s %-*s load %5s: FAILED\n' $((r + 1)) "$c" "$width" "$(name_of "$side")" "$l"
            fi
        done
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$results" "${labels[@]}" <<'EOF'
import collections, statistics, sys
runs = collections.defaultdict(list)
loads = []
for line in open(sys.argv[1]):
    case, side, load, figures = line.rstrip("\n").split("\t")
    runs[(case, side)].append([float(x) for x in figures.split()])
    loads.append(float(load))
sides = sys.argv[2:] + ["peer"]
cases = list(dict.fromkeys(case for case, _ in runs))
figures = (("switches / MiB, whole", 0, "%.0f"), ("CPU ms / MiB, whole", 1, "%.1f"),
           ("switches / MiB, alone", 2, "%.0f"), ("CPU ms / MiB, alone", 3, "%.1f"), ("seconds", 4, "%.2f"))
print("\nmedians (min-max) of %s runs a side, 1-minute load %.1f-%.1f; whole: every process and thread of the run,"
      " alone: our end, or the peer's program in its place\n" % (
          "/".join(sorted({str(len(v)) for v in runs.values()})), min(loads, default=0), max(loads, default=0)))
print("| case | figure | %s |" % " | ".join(sides))
print("|---|---|%s" % ("---:|" * len(sides)))
for case in cases:
    for text, i, pattern in figures:
        cells = []
        for side in sides:
            vals = [f[i] / f[5] if i < 4 else f[i] for f in runs.get((case, side), [])]
            cells.append("%s (%s-%s)" % (pattern % statistics.median(vals), pattern % min(vals), pattern % max(vals))
                         if vals else "FAILED")
        print("| %s | %s | %s |" % (case, text, " | ".join(cells)))
EOF
