"""Paired comparisons for the compare scripts under bench/.

Ours and the peer do the same work in turns, A B, B A, A B ... (the side that
goes first alternates); each pair gives one ratio, and a comparison prints the
median of those ratios with their spread. The two sides of a pair see the same
load, so the median holds while the machine's load comes and goes where a ratio
of two separate medians does not. Each timed run is made long enough (by
repeating the work) that start-up and timer resolution do not count.

A compare script needs a few lines:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import pairbench

    ap = pairbench.parser(__doc__)          # adds --pairs, --noise, --min-seconds
    args = ap.parse_args()
    with pairbench.Session(args) as s:      # prints the load before and after
        s.compare("plain text 80x25", ours=run_ours, peer=run_peer, goal=2.0)

where run_ours(reps) and run_peer(reps) do the same work `reps` times and
return the seconds it took (their own timing, or `wall(cmd)` of a process);
each side's repetitions are set once, by a first run, so that a run lasts
about --min-seconds, and a pair's ratio is of the time per repetition. The ratio is
ours / peer by speed (above 1 ours is faster), or with ratio="time" ours / peer
by time (below 1 ours is faster). A note may be a function, called after the
pairs, for figures the runs gathered. --noise adds the peer against itself,
timed the same way: the spread a ratio shows when nothing differs.

--loaded is the method beside a saturated machine (`stress-ng --cpu 8`), where
one program timed against itself in pairs spreads from a third to three times
its speed and a 9-pair median of such ratios falls below 0.9 about one time in
five: each row prints the median's 95% interval (from the order statistics, so
it holds whatever the spread's shape), and a goal reads met or MISSED only when
the whole interval lies on one side of it, else "unsettled". Many short pairs
narrow it (e.g. --pairs 31 --min-seconds 0.3); the quiet method is unchanged.

one_cpu=True suits work done by one thread: both sides of a pair then run on
the same CPU (the next one the script may use, pair by pair). On a virtual
machine one CPU can run the same program at half the speed of another for
minutes at a time (its host's other guests), so two sides left to land where
they may see different machines.
"""
import argparse
import contextlib
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def parser(doc=None):
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pairs", type=int, default=9, help="timed pairs per comparison (default 9)")
    ap.add_argument("--noise", action="store_true", help="also time the peer against itself (the noise floor)")
    ap.add_argument("--min-seconds", type=float, default=1.0,
                    help="each timed run repeats the work until it lasts about this long (default 1)")
    ap.add_argument("--loaded", action="store_true",
                    help="judge a goal by the median's 95%% interval, not the median alone (beside load)")
    return ap


def harness_parser(doc, parts):
    """parser() with the options of a script that also runs the peer harness:
    --harness, --reps and --part (default `parts`); 10 pairs by default."""
    ap = parser(doc)
    ap.set_defaults(pairs=10)
    ap.add_argument("--harness", default="/work/shared/bench")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--part", default=parts)
    return ap


def load():
    """The 1-, 5- and 15-minute load averages, as text."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def harness_results(harness, cases, regex, reps):
    """Runs the peer harness's run_bench.py over the cases file `cases` (only
    the names matching `regex`, `reps` times each) and returns its results by
    case name."""
    out = tempfile.NamedTemporaryFile(suffix=".json", delete=False).name
    cmd = [sys.executable, os.path.join(harness, "run_bench.py"), "--cases", cases,
           "--only", regex, "--reps", str(reps), "--no-ceiling", "--out", out]
    subprocess.run(cmd, check=False, stdout=subprocess.DEVNULL)
    with open(out) as f:
        return {r["name"]: r for r in json.load(f)["results"]}


def mbps(result):
    """A harness result's median rate in MB/s, or None when it failed."""
    return result["bytes"] / result["median_s"] / 1e6 if result and result.get("median_s") else None


def fmt(value, pattern="%.1f"):
    return pattern % value if value is not None else "FAILED"


def wall(cmd, **kwargs):
    """Wall seconds of one run of a command (a list, or a string for the shell).
    Raises CalledProcessError when it fails."""
    start = time.monotonic()
    subprocess.run(cmd, shell=isinstance(cmd, str), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, **kwargs)
    return time.monotonic() - start


def repeated(once):
    """A run(reps) made of `reps` calls of once(), which returns seconds."""
    return lambda reps: sum(once() for _ in range(reps))


LINKPAIR = "/tmp/bench/bin/linkpair"


def linkpair_transfer(link, send, recv, source, timeout=120, prefix="vexa-pairs-", stderr=False):
    """One transfer over the harness's linkpair (`link`: sock or pty) into a fresh
    directory: (wall seconds, the programs' stderr when asked for, else None), or
    None when it failed or the file received differs from `source`."""
    rxdir = tempfile.mkdtemp(prefix=prefix)
    try:
        start = time.monotonic()
        done = subprocess.run([LINKPAIR, "-t", str(timeout), link, send, "cd %s && %s" % (rxdir, recv)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE if stderr else subprocess.DEVNULL,
                              text=True)
        seconds = time.monotonic() - start
        received = os.path.join(rxdir, os.path.basename(source))
        same = os.path.exists(received) and subprocess.run(["cmp", "-s", source, received]).returncode == 0
        return (seconds, done.stderr) if done.returncode == 0 and same else None
    finally:
        shutil.rmtree(rxdir, ignore_errors=True)


def transfer_side(link, send, recv, source, seconds=None, **kwargs):
    """A run(reps) of one linkpair_transfer repeated; a failed transfer raises.
    Each transfer's seconds also go to the list `seconds` when given."""
    def once():
        done = linkpair_transfer(link, send, recv, source, **kwargs)
        if done is None:
            raise RuntimeError("transfer failed")
        if seconds is not None:
            seconds.append(done[0])
        return done[0]
    return repeated(once)


def harness_tables(harness, cases, parts, tables):
    """Runs the peer harness over the cases file `cases` for each table whose part
    is in `parts`, `tables` being (part, case regex, reps, table function of the
    results) rows, and returns the load average before and after and the tables
    as text ('' when none was wanted)."""
    before = load()
    texts = [table(harness_results(harness, cases, regex, reps))
             for part, regex, reps, table in tables if part in parts]
    if not texts:
        return ""
    return "load average before %s, after %s\n\n%s" % (before, load(), "\n\n".join(texts))


def median_interval(ratios):
    """The narrowest interval of order statistics (sorted ratios) that holds the
    median with at least 95% confidence; the whole range when there are too few."""
    n = len(ratios)
    k = 0  # the interval is ratios[k]..ratios[n-1-k]: it misses the median with 2 P(X <= k), X ~ B(n, 1/2)
    while k + 1 < n - k - 2 and sum(math.comb(n, i) for i in range(k + 2)) / 2 ** n <= 0.025:
        k += 1
    return ratios[k], ratios[n - 1 - k]


class Result:
    def __init__(self, label, ratios, ratio_kind, goal, failed, reps, note="", loaded=False):
        self.label, self.ratios, self.kind, self.goal = label, sorted(ratios), ratio_kind, goal
        self.failed, self.reps, self.note, self.loaded = failed, reps, note, loaded

    @property
    def median(self):
        return statistics.median(self.ratios) if self.ratios else None

    def quartiles(self):
        r = self.ratios
        if len(r) < 4:
            return r[0], r[-1]
        q = statistics.quantiles(r, n=4, method="inclusive")
        return q[0], q[2]

    def met(self):
        if self.goal is None or self.median is None:
            return None
        if self.loaded:  # settled only by the whole interval
            lo, hi = median_interval(self.ratios)
            if self.kind == "speed":
                return True if lo >= self.goal else (False if hi < self.goal else None)
            return True if hi <= self.goal else (False if lo > self.goal else None)
        return self.median >= self.goal if self.kind == "speed" else self.median <= self.goal

    def row(self):
        if not self.ratios:
            return "| %s | FAILED | | | %d | %s | %s |" % (self.label, self.failed, self.goal_text(), self.note)
        lo, hi = self.quartiles()
        note = self.note
        if self.loaded:
            note = ("median's 95%% interval %.3f-%.3f; %s" % (median_interval(self.ratios) + (note,))).rstrip("; ")
        return "| %s | %.3f | %.3f-%.3f | %.3f-%.3f | %d/%d | %s | %s |" % (
            self.label, self.median, lo, hi, self.ratios[0], self.ratios[-1], len(self.ratios),
            len(self.ratios) + self.failed, self.goal_text(), note)

    def goal_text(self):
        if self.goal is None:
            return ""
        met = self.met()
        sign = ">=" if self.kind == "speed" else "<="
        unknown = "unsettled" if self.loaded and self.ratios else "?"
        return "%s %s %g" % ("met" if met else ("MISSED" if met is False else unknown), sign, self.goal)


class Session:
    """One run of a compare script: a table of paired comparisons between the
    load average before and after."""

    def __init__(self, args, out=sys.stdout):
        self.pairs = max(1, args.pairs)
        self.noise = args.noise
        self.min_seconds = args.min_seconds
        self.loaded = getattr(args, "loaded", False)
        self.out = out
        self.results = []
        self.header = None

    def __enter__(self):
        self.print("load average before: %s" % load())
        return self

    def __exit__(self, *exc):
        self.print("load average after: %s" % load())
        return False

    def print(self, text):
        print(text, file=self.out)
        self.out.flush()

    def _table_header(self, kind):
        if self.header == kind:
            return
        self.header = kind
        what = "ours/peer by speed, above 1 ours faster" if kind == "speed" else \
            "ours/peer by time, below 1 ours faster"
        self.print("\n| case (%s) | median | spread (middle half) | range | pairs | goal | note |" % what)
        self.print("|---|---:|---:|---:|---:|---|---|")

    def calibrate(self, run):
        """Repetitions that make one run of a side last min_seconds (the first
        call is also its warm-up)."""
        once = run(1)
        return max(1, math.ceil(self.min_seconds / once)) if once > 0 else 1

    def compare(self, label, ours, peer, goal=None, ratio="speed", note="", one_cpu=False):
        """Times ours(reps) and peer(reps) in pairs and prints one row; each
        side repeats the work until a run lasts min_seconds, and the ratio is
        of the time per repetition. A side that raises counts the pair as failed.
        one_cpu: both sides of a pair run on one CPU (see the module's text)."""
        self._table_header(ratio)
        try:
            with on_cpu(0, one_cpu):
                reps = (self.calibrate(ours), self.calibrate(peer))
        except Exception as e:  # a side that cannot run at all
            result = Result(label, [], ratio, goal, self.pairs, 0, "failed: %s" % e, self.loaded)
            self.print(result.row())
            return result
        result = self._pairs(label, ours, peer, goal, ratio, "" if callable(note) else note, reps, one_cpu)
        if callable(note):  # a note made from what the runs gathered
            result.note = note()
        self.results.append(result)
        self.print(result.row())
        if self.noise:
            floor = self._pairs(label + " [noise: peer/peer]", peer, peer, None, ratio, "", (reps[1], reps[1]),
                                one_cpu)
            self.print(floor.row())
        return result

    def _pairs(self, label, ours, peer, goal, ratio, note, reps, one_cpu=False):
        ratios, failed = [], 0
        for i in range(self.pairs):
            try:
                with on_cpu(i, one_cpu):
                    a, b = self._one_pair(i, ours, peer, reps)
            except Exception as e:
                failed += 1
                print("%s: pair %d failed: %s" % (label, i + 1, e), file=sys.stderr)
                continue
            ratios.append(b / a if ratio == "speed" else a / b)
        return Result(label, ratios, ratio, goal, failed, reps, note, self.loaded)

    @staticmethod
    def _one_pair(i, ours, peer, reps):
        """Seconds per repetition of ours and of the peer; the side that goes
        first alternates with i."""
        if i % 2 == 0:
            a = ours(reps[0]) / reps[0]
            b = peer(reps[1]) / reps[1]
        else:
            b = peer(reps[1]) / reps[1]
            a = ours(reps[0]) / reps[0]
        return a, b


@contextlib.contextmanager
def on_cpu(i, wanted=True):
    """While active (and asked for), this process and what it starts run on
    the i-th CPU it may use; the CPUs it had are restored afterwards."""
    if not wanted or not hasattr(os, "sched_setaffinity"):
        yield
        return
    saved = os.sched_getaffinity(0)
    cpus = sorted(saved)
    os.sched_setaffinity(0, {cpus[i % len(cpus)]})
    try:
        yield
    finally:
        os.sched_setaffinity(0, saved)

