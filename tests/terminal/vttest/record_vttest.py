#!/usr/bin/python3
"""Records vttest's cursor-movement and screen-feature screens as byte fixtures.

vttest runs on a pty at 80x24 with TERM=vt100. The recorder chooses menus 1 and 2
and, at each "Push <RETURN>" pause, saves the bytes vttest wrote since the previous
"Push <RETURN>" as screens/NN-name.bin. Menu pages and the start-up exchange go into
the screen that follows them, so the screen files in order are the whole session as
the terminal received it.

Requests vttest makes of the terminal (device attributes at start-up) are answered
by the terminal engine itself: the session so far is replayed through vtdump as
VT100 at 80x24 and any reply it has not yet sent is written back to vttest. The
golden test replays the same bytes the same way and so sees the same replies.

usage: record_vttest.py --vtdump BUILD/tools/vtdump/vtdump [--out DIR] [--list]
  --list  prints each screen's name and first and last lines instead of saving
          (and tolerates a changed number of screens).
"""

import argparse
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pty_child import wait_or_kill  # noqa: E402

ROWS, COLS = 24, 80
MAIN_MENU_PROMPT = b"Enter choice number (0 - 12):"
PAUSE_PROMPT = b"Push <RETURN>"
STEP_TIMEOUT = 20.0  # seconds vttest may take to reach its next prompt
QUIET_TIME = 0.3     # seconds of silence after a prompt before answering it
EXIT_TIMEOUT = 5.0   # seconds vttest may take to end after the last answer

# The screens each menu shows, in order; the recorder fails when vttest shows a
# different number, so that another vttest version cannot shift names silently.
# With the width limited to 80 columns vttest still runs its 132-column passes,
# only without room for the wider text.
MENUS = [
    ("1", "cursor", [
        "border-80",
        "border-132",
        "autowrap-80",
        "autowrap-132",
        "controls-in-sequences",
        "leading-zeros",
    ]),
    ("2", "screen", [
        "wrap-around",
        "tab-stops",
        "132-columns-light",
        "80-columns-light",
        "132-columns-dark",
        "80-columns-dark",
        "soft-scroll-region",
        "soft-scroll-full",
        "jump-scroll-region",
        "jump-scroll-full",
        "origin-mode-bottom",
        "origin-mode-absolute",
        "rendition-dark",
        "rendition-light",
        "save-restore-cursor",
    ]),
]


def vtdump_page(vtdump, data):
    return subprocess.run(
        [vtdump, "-e", "vt100", "-R", str(ROWS), "-C", str(COLS), "-P", str(ROWS)],
        input=data, capture_output=True, timeout=10, check=True).stdout


class EngineReplies:
    """Replays the session through vtdump and hands out replies not yet sent."""

    def __init__(self, vtdump):
        self.vtdump = vtdump
        self.sent = b""

    def new_replies(self, session_bytes):
        line = vtdump_page(self.vtdump, session_bytes).rsplit(b"\nreplies ", 1)[1].rstrip(b"\n")
        replies = re.sub(rb"\\x([0-9A-F]{2})", lambda m: bytes([int(m.group(1), 16)]), line)
        fresh = replies[len(self.sent):]
        self.sent = replies
        return fresh


class VttestSession:
    def __init__(self, engine):
        self.engine = engine
        self.session = b""  # everything vttest wrote
        self.screen = b""   # what it wrote since the last "Push <RETURN>"
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "vt100"
            os.execv("/usr/bin/vttest", ["vttest", "%dx%d.%d" % (ROWS, COLS, COLS)])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))

    def read_until_prompt(self):
        """Reads until vttest shows a prompt and falls quiet; returns the prompt."""
        deadline = time.monotonic() + STEP_TIMEOUT
        prompt = None
        while True:
            now = time.monotonic()
            if now >= deadline:
                raise TimeoutError("vttest showed no prompt; last bytes: %r" % self.session[-200:])
            wait = QUIET_TIME if prompt else min(0.5, deadline - now)
            ready, _, _ = select.select([self.fd], [], [], wait)
            if not ready:
                if prompt:
                    return prompt
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:  # the pty reports EIO once vttest has ended
                data = b""
            if not data:
                raise EOFError("vttest ended; last bytes: %r" % self.session[-200:])
            self.session += data
            self.screen += data
            reply = self.engine.new_replies(self.session)
            if reply:
                os.write(self.fd, reply)
            prompt = self.prompt_shown()

    def prompt_shown(self):
        tail = self.screen.rstrip(b" ")
        for prompt in (MAIN_MENU_PROMPT, PAUSE_PROMPT):
            if tail.endswith(prompt):
                return prompt
        return None

    def take_screen(self):
        screen, self.screen = self.screen, b""
        return screen

    def answer(self, text):
        os.write(self.fd, text)

    def close(self):
        wait_or_kill(self.pid, self.fd, EXIT_TIMEOUT)


def summary(vtdump, session):
    page = vtdump_page(vtdump, session).decode("latin-1").splitlines()[:ROWS]
    lines = [l for l in page if l.split("|", 1)[1].strip()]
    return lines[:3] + ["..."] + lines[-3:] if len(lines) > 6 else lines


def record(vtdump, out_dir, list_only):
    session = VttestSession(EngineReplies(vtdump))
    number = 0
    try:
        prompt = session.read_until_prompt()
        for choice, prefix, names in MENUS:
            if prompt != MAIN_MENU_PROMPT:
                raise RuntimeError("expected the main menu before menu %s" % choice)
            session.answer(choice.encode() + b"\r")
            shown = 0
            while (prompt := session.read_until_prompt()) == PAUSE_PROMPT:
                number += 1
                name = names[shown] if shown < len(names) else "unnamed"
                shown += 1
                file_name = "%02d-%s-%s.bin" % (number, prefix, name)
                screen = session.take_screen()
                if list_only:
                    print(file_name)
                    for line in summary(vtdump, session.session):
                        print("    " + line)
                else:
                    with open(os.path.join(out_dir, file_name), "wb") as f:
                        f.write(screen)
                session.answer(b"\r")
            if shown != len(names) and not list_only:
                raise RuntimeError("menu %s showed %d screens, expected %d" % (choice, shown, len(names)))
        session.answer(b"0\r")
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vtdump", required=True)
    parser.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "screens"))
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    record(args.vtdump, args.out, args.list)
    return 0


if __name__ == "__main__":
    sys.exit(main())
