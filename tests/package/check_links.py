#!/usr/bin/env python3
"""Checks that every relative link of the Markdown files below a folder leads
to a file below it. Usage: check_links.py <folder>"""

import os
import re
import sys

FENCE = re.compile(r"^```.*?^```", re.S | re.M)
CODE = re.compile(r"`[^`\n]*`")
LINK = re.compile(r"\]\(([^)\s#]+)")


def dead_links(root):
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith(".md"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = CODE.sub("", FENCE.sub("", f.read()))
            for target in LINK.findall(text):
                if ":" not in target and not os.path.exists(os.path.join(folder, target)):
                    yield "%s links to %s" % (os.path.relpath(path, root), target)


def main():
    dead = list(dead_links(sys.argv[1]))
    for line in dead:
        print(line, file=sys.stderr)
    return 1 if dead else 0


if __name__ == "__main__":
    sys.exit(main())
