"""What the tests of printed traces read: the frames a trace shows, the lines
marked in a probe's source, and the tally of their checks.

Imported by trace_probe_test.py and report_probe_test.py, which lie beside it.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME = re.compile(r"^#(\d+) (.*?)(?: at (.*):(\d+))?( \[inlined\])?$")


def frames(text):
    """(function, file base name, line) of each frame line, in order."""
    found = []
    for line in text.splitlines():
        match = FRAME.match(line)
        if match:
            file = re.split(r"[\\/]", match.group(3))[-1] if match.group(3) else ""
            found.append((match.group(2), file, int(match.group(4) or 0)))
    return found


def marked_lines(source):
    """{name: line number} of the `// line:name` comments of a probe's source
    beside this file."""
    lines = {}
    with open(os.path.join(HERE, source), encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            match = re.search(r"// line:(\S+)", text)
            if match:
                lines[match.group(1)] = number
    return lines


class Checks:
    """Counts the checks that pass and names those that fail, with what was
    seen instead, as they are made."""

    def __init__(self):
        self.passed = 0
        self.failures = []

    def check(self, name, ok, detail):
        if ok:
            self.passed += 1
        else:
            self.failures.append(name)
            sys.stdout.write("FAILED %s\n%s\n" % (name, detail))

    def summary(self):
        """Prints the counts; the exit code: 1 when a check failed."""
        print("%d passed, %d failed" % (self.passed, len(self.failures)))
        return 1 if self.failures else 0
