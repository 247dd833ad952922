#!/usr/bin/python3
"""Records screens of real host programs as byte fixtures.

Each scenario runs one program on an 80x24 pty under each terminal description
(TERM=vt100, vt220, vt52, ansi, ansi.sys), types its keys (the description's own
key strings for arrows), and saves everything the program wrote up to the
scenario's shot as streams/TERM-SCENARIO.bin. The programs run with LC_ALL=C (so
that they draw lines through the description, not in UTF-8), a fresh HOME and no
start-up files, on a text file the recorder writes.

The fixtures are replayed by host_programs_interop_test.cpp: VT100 and VT220
pages against libvterm, VT52 and ANSI pages against reviewed golden files.

usage: record_hosts.py [--out DIR] [--only SUBSTRING] [--list]
"""

import argparse
import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pty_child import wait_or_kill  # noqa: E402

ROWS, COLS = 24, 80
TERMS = ("vt100", "vt220", "vt52", "ansi", "ansi.sys")
QUIET = 0.4         # seconds without output that count as "drawn"
STEP_LIMIT = 10.0   # seconds a program may take to fall quiet after a key
EXIT_LIMIT = 3.0

HERE = os.path.dirname(os.path.abspath(__file__))


def sample_text():
    """Lines of varied length: short, exactly 80 columns, longer, with tabs."""
    lines = []
    for n in range(1, 121):
        if n % 10 == 0:
            body = ("line %03d exactly eighty columns " % n).ljust(80, "=")
        elif n % 7 == 0:
            body = "line %03d is longer than the page: " % n + "wrap " * 14
        elif n % 5 == 0:
            body = "line %03d\twith\ttabs\tbetween\twords" % n
        else:
            body = "line %03d " % n + "abcdefghij"[: n % 11]
        lines.append(body)
    return "\n".join(lines) + "\n"


def key(term, cap, fallback):
    out = subprocess.run(["tput", "-T" + term, cap], capture_output=True).stdout
    return out or fallback


def keys(term):
    return {
        "down": key(term, "kcud1", b"\x1b[B"),
        "up": key(term, "kcuu1", b"\x1b[A"),
    }


ITEMS = ["a", "Apples", "b", "Bananas", "c", "Cherries", "d", "Dates",
         "e", "Elderberries", "f", "Figs", "g", "Grapes", "h", "Honeydew"]
CHECK = ["a", "Apples", "off", "b", "Bananas", "on", "c", "Cherries", "off",
         "d", "Dates", "off", "e", "Elderberries", "on"]

# name, argv (FILE is the sample text), steps before the shot, keys to leave, and
# optionally {"terms": the descriptions to record under (default all), "env": extra
# environment}. A step is a key name from keys() or literal bytes; each waits for
# quiet after it.
SCENARIOS = [
    ("dialog-msgbox", ["dialog", "--title", "Notice", "--msgbox",
                       "The transfer finished. Forty-two files were received and none were skipped; "
                       "press Enter to go back to the session.", "10", "50"], [], [b"\r"]),
    ("dialog-menu", ["dialog", "--menu", "Pick a fruit:", "12", "50", "4"] + ITEMS,
     ["down"] * 5 + ["up"], [b"\r"]),
    ("dialog-checklist", ["dialog", "--checklist", "Pick some:", "14", "50", "5"] + CHECK,
     [b" ", "down", "down", b" ", "down"], [b"\r"]),
    ("dialog-gauge", ["sh", "-c", "(echo 10; sleep 0.1; echo 45; sleep 0.1; echo 80; sleep 30) | "
                      "dialog --gauge 'Copying the files' 8 50 0"], [], []),
    ("dialog-textbox", ["dialog", "--textbox", "FILE", "20", "70"],
     ["down", "down", "down", b" ", "up"], [b"\r"]),
    ("whiptail-menu", ["whiptail", "--menu", "Pick a fruit:", "14", "50", "5"] + ITEMS,
     ["down"] * 6, [b"\r"]),
    ("whiptail-yesno", ["whiptail", "--title", "Question", "--yesno",
                        "Hang up the line and dial the next number?", "8", "50"], [b"\t"], [b"\r"]),
    ("less-back", ["less", "FILE"], [b" ", b" ", b"k", b"k", b"k", b"b", b"k"], [b"q"]),
    ("vi-edit", ["vim.tiny", "-u", "NONE", "-i", "NONE", "-n", "FILE"],
     [b"12G", b"dd", b"Oinserted above\x1b", b"3j", b"xx", b"A appended\x1b", b"\x06", b"\x02", b"kkkk",
      b"\x19\x19"],
     [b"\x1b:q!\r"]),
    # Line editing that rings the bell: BS on an empty line, moves past either end.
    ("bash-bell", ["bash", "--norc", "--noprofile", "-i"],
     [b"\x7f", b"echo " + b"0123456789" * 9, b"\x01", b"\x7f", b"X", b"\x05", b"\x02\x02\x02",
      b"\x7f\x7f", b"\x06\x06\x06\x06\x06", b"\r", b"ab", b"\x7f\x7f\x7f", b"cd\x02\x02\x02"],
     [b"\x15exit\r"]),
    # Full-width lines: less cuts long lines at the last column and ends each with CR LF.
    ("less-chop", ["less", "-S", "FILE"], [b" "], [b"q"], {"terms": ("vt52",)}),
    # Moving left over text without rewriting it (the description's cub1 is BS).
    ("vi-left", ["vim.tiny", "-u", "NONE", "-i", "NONE", "-n", "FILE"],
     [b"3G$", b"hhhhh", b"7G$", b"bbb", b"10G$", b"hhhhhhh"], [b"\x1b:q!\r"], {"terms": ("ansi.sys",)}),
    # A prompt that sets the window title (OSC 0 ... BEL) before every command line.
    ("bash-title", ["bash", "--norc", "--noprofile", "-i"], [b"echo one\r", b"cd /\r", b"echo two\r"],
     [b"\x15exit\r"], {"terms": ("vt100",), "env": {"PS1": "\\[\\e]0;Vexa session: \\w\\a\\]$ "}}),
]


class Session:
    def __init__(self, argv, env, cwd):
        self.data = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))

    def settle(self):
        deadline = time.monotonic() + STEP_LIMIT
        while time.monotonic() < deadline:
            if not select.select([self.fd], [], [], QUIET)[0]:
                return
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.data += chunk
        raise TimeoutError("no quiet after %r" % self.data[-80:])

    def send(self, data):
        os.write(self.fd, data)
        self.settle()

    def close(self, leave):
        for k in leave:
            try:
                os.write(self.fd, k)
                time.sleep(0.1)
            except OSError:
                break
        wait_or_kill(self.pid, self.fd, EXIT_LIMIT)


def record(term, scenario, workdir):
    name, argv, steps, leave = scenario[:4]
    text = os.path.join(workdir, "notes.txt")
    argv = [text if a == "FILE" else a for a in argv]
    # A VT52 knows no control sequences: readline's bracketed-paste switch (sent under
    # every TERM) would show as text there and throw its column count off.
    inputrc = os.path.join(workdir, "inputrc-vt52" if term == "vt52" else "inputrc")
    env = {"TERM": term, "HOME": workdir, "LC_ALL": "C", "LANG": "C", "PATH": "/usr/bin:/bin",
           "PS1": "$ ", "INPUTRC": inputrc, "LESSHISTFILE": "-", "HISTFILE": "/dev/null",
           "SHELL": "/bin/sh"}
    if len(scenario) > 4:
        env.update(scenario[4].get("env", {}))
    session = Session(argv, env, workdir)
    try:
        session.settle()
        named = keys(term)
        for step in steps:
            session.send(named[step] if isinstance(step, str) else step)
        return session.data
    finally:
        session.close(leave)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(HERE, "streams"))
    ap.add_argument("--only", default="")
    ap.add_argument("--list", action="store_true")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as workdir:
        with open(os.path.join(workdir, "notes.txt"), "w") as f:
            f.write(sample_text())
        with open(os.path.join(workdir, "inputrc"), "w") as f:
            f.write("set bell-style audible\n")
        with open(os.path.join(workdir, "inputrc-vt52"), "w") as f:
            f.write("set bell-style audible\nset enable-bracketed-paste off\n")
        for term in TERMS:
            for scenario in SCENARIOS:
                if len(scenario) > 4 and term not in scenario[4].get("terms", TERMS):
                    continue
                file_name = "%s-%s.bin" % (term, scenario[0])
                if a.only not in file_name:
                    continue
                data = record(term, scenario, workdir)
                print("%-36s %6d bytes" % (file_name, len(data)))
                if not a.list:
                    with open(os.path.join(a.out, file_name), "wb") as f:
                        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
