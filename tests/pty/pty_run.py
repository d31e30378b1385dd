#!/usr/bin/env python3
"""Run a program with some of its standard handles on a pseudo-terminal.

Wine gives a program a console exactly when a standard handle is a terminal,
so this is how a test sees what a real console shows and types into it.

Import:

    sys.path.insert(0, "<repo>/tests/pty")
    from pty_run import run

    result = run([wine_run, "prog.exe", "echo"],
                 stdin="pty", stdout="pty", stderr="pipe",
                 script=[("name? ", "Ελένη\\r"), ("> ", "\\x1a\\r")],
                 timeout=30)

    result.screen      # str: what the terminal showed, see screen_text()
    result.raw         # bytes exactly as read from the terminal
    result.outputs     # {"stdout": bytes, ...} for handles given as "pipe"
    result.returncode  # the program's exit status, None after a timeout
    result.timed_out   # True when the program did not end within the timeout
    result.unmet       # the waits of the script whose text never showed

Each of stdin, stdout and stderr is one of:
    "pty"        the terminal (the default for all three)
    "pipe"       a pipe whose bytes end up in result.outputs
    "null"       /dev/null
    "stdout"     (stderr only) the same file as stdout
    a path       a file: read from for stdin, created and written otherwise

The script is a list of (wait_for, keys): wait until the screen shows wait_for
after the text the previous step waited for, then type keys (UTF-8; Enter is
"\\r", Ctrl+Z is "\\x1a"). A wait_for of "" types at once. Wait for a prompt
the program shows before it reads: Wine's console host drops whatever was
typed before it started. The run ends once the program has exited and the
terminal and pipes are closed (or quiet for QUIET_AFTER_EXIT seconds with
every wait of the script met), or at the timeout, when the program's process
group is killed. A last wait with keys "" makes sure that text the program
wrote last has shown.

A program that must have no standard handles at all is started through
no_std_handles.exe (built beside the tests), e.g.
[wine_run, "no_std_handles.exe", "prog.exe", "args"].

Command line (prints the screen; exit status is the program's, 124 on a
timeout; keys take backslash escapes):

    pty_run.py [--stdin K] [--stdout K] [--stderr K] [--timeout S]
               [--expect TEXT --type KEYS]... -- command [args...]
"""

import argparse
import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time
from dataclasses import dataclass, field

QUIET_AFTER_EXIT = 0.3
ROWS, COLUMNS = 50, 200

# CSI (ESC [ ... final byte), OSC (ESC ] ... BEL or ESC \) and two-byte escapes.
_CURSOR_FORWARD = re.compile(r"\x1b\[(\d*)C")
_ESCAPES = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]")


@dataclass
class Result:
    raw: bytes = b""
    outputs: dict = field(default_factory=dict)
    returncode: int = None
    timed_out: bool = False
    unmet: list = field(default_factory=list)

    @property
    def screen(self):
        return screen_text(self.raw)


def screen_text(raw):
    """The text a terminal shows for raw: the console host paints a blank it
    skips over as a cursor move forward, so that becomes spaces; every other
    escape sequence and every carriage return is dropped."""
    text = raw.decode("utf-8", "replace")
    text = _CURSOR_FORWARD.sub(lambda m: " " * int(m.group(1) or 1), text)
    return _ESCAPES.sub("", text).replace("\r", "")


def _open_terminal():
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    # Wine's console host switches the terminal to raw input only once the
    # program reads: keys typed before that would be echoed by the line
    # discipline, Enter would become a line feed and Ctrl+Z "suspend".
    attributes = termios.tcgetattr(slave)
    attributes[0] &= ~(termios.ICRNL | termios.INLCR | termios.IGNCR)
    attributes[3] &= ~(termios.ECHO | termios.ICANON | termios.ISIG)
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    return master, slave


def _handle(kind, name, slave, opened, stdout_handle=None):
    if kind == "pty":
        return slave
    if kind == "pipe":
        return subprocess.PIPE
    if kind == "null":
        return subprocess.DEVNULL
    if kind == "stdout" and name == "stderr":
        return subprocess.STDOUT if stdout_handle == subprocess.PIPE else stdout_handle
    f = open(kind, "rb" if name == "stdin" else "wb")
    opened.append(f)
    return f


class _Session:
    """Reads the terminal and the pipes, typing the script as its waits are met."""

    def __init__(self, process, master, script):
        self.process = process
        self.master = master
        self.script = list(script)
        self.raw = b""
        self.matched = 0
        self.pipes = {}
        self.outputs = {}
        for name in ("stdout", "stderr"):
            stream = getattr(process, name)
            if stream is not None:
                self.pipes[stream.fileno()] = name
                self.outputs[name] = b""

    def run(self, deadline):
        """True when the program exited and all it wrote was read in time."""
        quiet_since = None
        while time.monotonic() < deadline:
            self._type_what_is_due()
            if self._read_some(0.05) or self.process.poll() is None:
                quiet_since = None
                continue
            if self.master is None and not self.pipes:
                return True
            # A wineserver started by this run may hold the terminal open.
            # What the program wrote may still be on its way through the
            # console host: a wait of the script not yet met keeps reading.
            quiet_since = quiet_since or time.monotonic()
            if time.monotonic() - quiet_since >= QUIET_AFTER_EXIT and not self.script:
                return True
        return False

    def _type_what_is_due(self):
        while self.script:
            wait_for, keys = self.script[0]
            found = screen_text(self.raw).find(wait_for, self.matched)
            if found < 0:
                return
            self.matched = found + len(wait_for)
            self.script.pop(0)
            if self.master is not None:
                os.write(self.master, keys.encode("utf-8"))

    def _read_some(self, wait):
        sources = list(self.pipes) + ([self.master] if self.master is not None else [])
        if not sources:
            time.sleep(wait)
            return False
        ready, _, _ = select.select(sources, [], [], wait)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:  # the terminal reports EIO once every slave is closed
                data = b""
            if fd == self.master:
                self.raw += data
                if not data:
                    self.master = None
            elif data:
                self.outputs[self.pipes[fd]] += data
            else:
                del self.pipes[fd]
        return bool(ready)


def run(command, stdin="pty", stdout="pty", stderr="pty", script=(), timeout=60, cwd=None,
        env=None):
    """Runs command as described in the module's docstring; returns a Result."""
    master, slave = _open_terminal()
    opened = []
    environment = dict(os.environ if env is None else env, LANG="C.UTF-8")
    try:
        out = _handle(stdout, "stdout", slave, opened)
        process = subprocess.Popen(
            command,
            stdin=_handle(stdin, "stdin", slave, opened),
            stdout=out,
            stderr=_handle(stderr, "stderr", slave, opened, out),
            cwd=cwd,
            env=environment,
            start_new_session=True,
        )
    finally:
        os.close(slave)
        for f in opened:
            f.close()
    session = _Session(process, master, script)
    finished = session.run(time.monotonic() + timeout)
    if not finished and process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    result = Result(raw=session.raw, outputs=session.outputs, timed_out=not finished,
                    unmet=[wait_for for wait_for, _ in session.script])
    result.returncode = process.returncode if finished else None
    for stream in (process.stdout, process.stderr):
        if stream is not None:
            stream.close()
    os.close(master)
    return result


def uses_ucrt(program):
    """Whether a Windows program is built for the Universal C run-time: it
    imports the UCRT's api-ms-win-crt-* sets, where an msvcrt.dll program
    imports msvcrt.dll."""
    with open(program, "rb") as f:
        return b"api-ms-win-crt-" in f.read()


def _unescape(keys):
    """\\r, \\n, \\t, \\\\, \\xHH and \\uHHHH as in Python, other text as it stands."""
    named = {"r": "\r", "n": "\n", "t": "\t", "\\": "\\"}
    return re.sub(r"\\([rnt\\]|x[0-9a-fA-F]{2}|u[0-9a-fA-F]{4})",
                  lambda m: named.get(m.group(1)) or chr(int(m.group(1)[1:], 16)), keys)


def _main():
    parser = argparse.ArgumentParser(description="Run a command under a pseudo-terminal.")
    for name in ("stdin", "stdout", "stderr"):
        parser.add_argument("--" + name, default="pty")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--type", action="append", default=[], dest="keys")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if len(args.expect) != len(args.keys):
        parser.error("every --expect needs a --type")
    keys = [_unescape(k) for k in args.keys]
    result = run(args.command, args.stdin, args.stdout, args.stderr, zip(args.expect, keys),
                 args.timeout)
    sys.stdout.write(result.screen)
    return 124 if result.timed_out else result.returncode


if __name__ == "__main__":
    sys.exit(_main())
