#!/usr/bin/env python3
"""A VT100 mix made only of sequences our VT100 emulation and libvterm both
execute, so that a throughput comparison compares the same work.

usage: gen_vt100_mix.py [-o FILE] [-s MiB] [--seed N]   (default /tmp/bench/in/vt100-common.txt, 16 MiB)

The kinds are those of the peer harness's VT100 stress mix (scroll regions,
IL/DL, ED/EL, IND/RI, DECSC/DECRC, SGR, DEC line drawing by G0 and by
SO/SI, tabs with HTS and TBC, cursor moves, autowrap on and off, DECALN, BS),
less what our VT100 emulation does not execute: origin mode and insert mode
(ignored), and ICH, DCH, ECH and CHA, which a VT100 lacks and which it takes
and ignores (the VT220 emulation executes them). They are shaped so that none meets a
place where the two deliberately differ:
- SO only after G1 is designated (our G1 starts as line drawing);
- an HT only from column 1 and at most 8 of them, and TBC clearing only stops
  off the default grid, so that every HT has a stop ahead;
- cursor moves only after a CUP and within the page and the scroll region;
- no line feed between DECSC and DECRC (our saved cursor is a buffer row);
- of the DEC graphics only the line drawing and the checkerboard (ours shows
  the diamond as a block and leaves the degree, plus-minus, bullet, comparison,
  pi, pound and scan-line glyphs as their letters);
- ED 2 and DECALN followed by a CUP (ours homes the cursor, libvterm leaves it);
- autowrap set or reset only after a CR, with no wrap pending (where one is,
  libvterm still wraps with autowrap off, ours stays on the last column);
- no NEL (ESC E): at the region's or the page's bottom ours moves no further
  where libvterm scrolls; CR IND stands in its place;
- IL and DL followed by a CUP, and only with no scroll region set (ours works down to the page's
  last row where libvterm stops at the region's bottom).
bench/terminal/term_check -s FILE counts what each engine ignored (all zero
here) and how many rows of the final pages differ.
"""
import argparse
import os

MASK = (1 << 64) - 1
ROWS, COLS = 24, 80
WORDS_LETTERS = "etaoinshrdlcumwfgypbvkjxqz"
ACS = "lqkxmjtuvwna"  # the DEC graphics our VT100 shows as libvterm does


class Rng:
    """xorshift64*: the same bytes on every machine and Python version."""

    def __init__(self, seed):
        self.s = (seed * 0x9E3779B97F4A7C15 + 1) & MASK or 1

    def next(self):
        s = self.s
        s ^= s >> 12
        s ^= (s << 25) & MASK
        s ^= s >> 27
        self.s = s
        return (s * 0x2545F4914F6CDD1D) & MASK

    def below(self, n):
        return (self.next() >> 11) % n

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)

    def pick(self, seq):
        return seq[self.below(len(seq))]


class Mix:
    def __init__(self, rng):
        self.rng = rng
        self.words = ["".join(WORDS_LETTERS[min(rng.below(26), rng.below(26))] for _ in range(rng.between(1, 11)))
                      for _ in range(256)]
        self.top, self.bottom = 1, ROWS  # the scroll region

    def text(self, n):
        out, size = [], 0
        while size < n:
            w = self.rng.pick(self.words)
            out.append(w)
            size += len(w) + 1
        return " ".join(out)[:n]

    def cup(self, row, col):
        return "\x1b[%d;%dH" % (row, col)

    def token(self):
        r, rng = self.rng.below(200), self.rng
        if r < 20:
            self.top = rng.between(1, 20)
            self.bottom = rng.between(self.top + 1, ROWS)
            if (self.top, self.bottom) == (1, ROWS):  # (1, ROWS) stands for no region
                self.bottom = ROWS - 1
            return "\x1b[%d;%dr" % (self.top, self.bottom)
        if r < 24:
            self.top, self.bottom = 1, ROWS
            return "\x1b[r"
        if r < 44:
            return self.cup(rng.between(1, ROWS), rng.between(1, COLS))
        if r < 80:
            return self.text(rng.between(5, 70))
        if r < 95:
            return "\r\n" * rng.between(1, 4)
        if r < 111:
            return self.lines_edit("L" if r < 103 else "M")
        if r < 126:  # where the stress mix has ICH/DCH/ECH, which a VT100 lacks
            return self.cup(rng.between(1, ROWS), rng.between(1, COLS)) + self.text(rng.between(1, 10))
        if r < 133:
            return rng.pick(["\x1b[J", "\x1b[0J", "\x1b[1J", "\x1b[K", "\x1b[0K", "\x1b[1K", "\x1b[2K"])
        if r < 134:  # the cursor placed after it, as hosts do
            return "\x1b[2J" + self.cup(rng.between(1, ROWS), rng.between(1, COLS))
        if r < 142:
            return rng.pick(["\x1bD", "\x1bM", "\r\x1bD", "\x1bM\x1bM", "\x1bD\x1bD\x1bD"])
        if r < 148:  # the saved cursor comes back before any line feed
            return "\x1b7" + self.cup(rng.between(1, ROWS), rng.between(1, COLS - 12)) + self.text(12) + "\x1b8"
        if r < 162:
            return "\x1b[" + ";".join(rng.pick(["0", "1", "4", "5", "7", "22", "24", "27"])
                                      for _ in range(rng.between(1, 3))) + "m"
        if r < 168:
            return "\x1b(0" + "".join(rng.pick(ACS) for _ in range(rng.between(3, 30))) + "\x1b(B"
        if r < 170:  # SO/SI, G1 designated first
            if rng.below(2):
                return "\x1b)0\x0e" + "".join(rng.pick(ACS) for _ in range(8)) + "\x0f"
            return "\x1b)B\x0e" + self.text(8) + "\x0f"
        if r < 176:
            return self.tabs()
        if r < 184:
            return self.move()
        if r < 188:
            return "\r" + rng.pick(["\x1b[?7l", "\x1b[?7h", "\x1b[?7h"])
        if r < 196:
            return "\x08" * rng.between(1, 5)
        if r < 199:  # where the stress mix has CHA, which a VT100 lacks
            return "\r" + "\x1b[%dC" % rng.between(1, COLS - 1)
        # DECALN, then the region and the cursor set (ours homes the cursor, libvterm leaves it)
        self.top, self.bottom = 1, ROWS
        return "\x1b#8\x1b[r" + self.cup(rng.between(1, ROWS), rng.between(1, COLS))

    def lines_edit(self, final):
        """IL or DL, with no scroll region set: ours inserts and deletes down to
        the page's last row where libvterm stops at the region's bottom."""
        # a CUP after it, as the cursor's column after IL/DL differs too
        n = "\x1b[%d%s" % (self.rng.between(1, 5), final) + self.cup(self.rng.between(1, ROWS),
                                                                     self.rng.between(1, COLS))
        if (self.top, self.bottom) == (1, ROWS):
            return n
        self.top, self.bottom = 1, ROWS
        return "\x1b[r" + self.cup(self.rng.between(1, ROWS), self.rng.between(1, COLS)) + n

    def tabs(self):
        rng = self.rng
        kind = rng.below(5)
        if kind == 0:
            return "\r" + "\t" * rng.between(1, 8) + self.text(6)
        off_grid = rng.between(0, 8) * 8 + rng.between(2, 8)  # never a default stop
        if kind == 1:
            return self.cup(rng.between(1, ROWS), off_grid) + "\x1bH"
        if kind == 2:
            return self.cup(rng.between(1, ROWS), off_grid) + rng.pick(["\x1b[g", "\x1b[0g"])
        if kind == 3 and rng.below(8) == 0:  # all cleared, then the default grid again
            row = rng.between(1, ROWS)
            return "\x1b[3g" + "".join(self.cup(row, c) + "\x1bH" for c in range(9, COLS, 8))
        return "\r\t"

    def move(self):
        rng = self.rng
        row = rng.between(self.top, self.bottom)
        col = rng.between(1, COLS)
        final = rng.pick("ABCD")
        room = {"A": row - self.top, "B": self.bottom - row, "C": COLS - col, "D": col - 1}[final]
        if room < 1:
            return self.cup(row, col)
        return self.cup(row, col) + "\x1b[%d%s" % (rng.between(1, min(room, 10)), final)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-o", "--out", default="/tmp/bench/in/vt100-common.txt")
    ap.add_argument("-s", "--mib", type=float, default=16)
    ap.add_argument("--seed", type=int, default=17)
    a = ap.parse_args()
    limit = int(a.mib * (1 << 20))
    mix = Mix(Rng(a.seed))
    out, size = [], 0
    while True:
        t = mix.token().encode("ascii")
        if size + len(t) > limit:
            break
        out.append(t)
        size += len(t)
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    with open(a.out, "wb") as f:
        f.write(b"".join(out))
    print("%s: %d bytes" % (a.out, size))


if __name__ == "__main__":
    main()
