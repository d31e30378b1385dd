#!/usr/bin/env python3
"""The Wine runner started from a terminal in its usual (cooked) mode, as a
user's shell leaves it, the terminal being the runner's controlling one:
Ctrl+Z then Enter ends the program's console input instead of suspending it,
the program's exit code comes through, and the terminal's settings are as
before once the program has ended.

Usage: terminal_test.py WINE_RUN PROBE"""

import os
import pty
import re
import select
import sys
import time

TIMEOUT = 60
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def main():
    wine_run, probe = sys.argv[1:3]
    # The shell prints the terminal's settings before and after the run.
    command = 'stty -g; "$0" "$1" 7; status=$?; stty -g; exit $status'
    pid, master = pty.fork()
    if pid == 0:
        os.environ["LANG"] = "C.UTF-8"
        os.execvp("sh", ["sh", "-c", command, wine_run, probe])
    seen = b""
    typed = False
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
        # The console host paints a space as a cursor move.
        if not typed and b">" in ESCAPE.sub(b"", seen):
            os.write(master, b"one\r\x1a\r")
            typed = True
    else:
        os.kill(pid, 9)
        sys.exit("the program did not end; the terminal showed:\n%r" % seen)
    _, status = os.waitpid(pid, 0)
    screen = ESCAPE.sub(b"", seen).decode("utf-8", "replace").replace("\x1b[1C", " ")
    settings = re.findall(r"^[0-9a-f]+(?::[0-9a-f]+){10,}\r?$", screen, re.M)
    faults = []
    if not typed:
        faults.append("no prompt")
    if "end of input after 1 lines" not in screen.replace("\x1b[1C", " "):
        faults.append("the input did not end after one line")
    if os.WEXITSTATUS(status) != 7:
        faults.append("exit code %d, not 7" % os.WEXITSTATUS(status))
    if len(settings) != 2 or settings[0] != settings[1]:
        faults.append("the terminal's settings before and after: %s" % settings)
    if faults:
        sys.exit("%s; the terminal showed:\n%r" % ("; ".join(faults), seen))


if __name__ == "__main__":
    main()
