"""Ending a program the recorders run on a pty: waited for a bounded time, then killed."""

import os
import select
import signal
import time


def wait_or_kill(pid, fd, limit):
    """Waits up to `limit` seconds for the child to end, reading and dropping what it
    still writes so that it never blocks on its last bytes; then kills it."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.waitpid(pid, os.WNOHANG)[0]:
            return
        try:
            if select.select([fd], [], [], 0.05)[0]:
                os.read(fd, 65536)
        except OSError:
            pass
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
