#!/usr/bin/env python3
"""Copies a source file as another editor would have saved it.

Usage: tabbed_crlf_copy.py <source> <copy>

Each line's leading spaces become tabs, one for each four and the rest as
spaces, and each line ends in CR LF; the copy's folders are made.
"""

import os
import sys


def converted(source):
    """The bytes of the copy of `source`."""
    with open(source, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        text = line.lstrip(" ")
        spaces = len(line) - len(text)
        out.append("\t" * (spaces // 4) + " " * (spaces % 4) + text + "\r\n")
    return "".join(out).encode("utf-8")


def main(source, copy):
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    with open(copy, "wb") as f:
        f.write(converted(source))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
