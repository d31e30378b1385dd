#!/usr/bin/env python3
"""Checks the Markdown files below a folder, as a user of that folder alone
reads them: every relative link leads to a file below it, and every path of
the source tree that the text names in code (`tests/port`) is one the folder
holds too. The repository's own commands (`scripts/...`) and build tree
(`build/...`) are named as such and are left alone.

Usage: check_links.py <folder> [<source-folder>]"""

import os
import re
import sys

FENCE = re.compile(r"^```.*?^```", re.S | re.M)
CODE = re.compile(r"`([^`\n]*)`")
LINK = re.compile(r"\]\(([^)\s#]+)")
PATH = re.compile(r"^[A-Za-z0-9_.-]+/[A-Za-z0-9_./-]*$")
REPOSITORY_ONLY = ("scripts/", "build/")


def markdown_files(root):
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".md"):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    yield path, FENCE.sub("", f.read())


def dead_links(root):
    for path, text in markdown_files(root):
        folder = os.path.dirname(path)
        for target in LINK.findall(CODE.sub("", text)):
            if ":" not in target and not os.path.exists(os.path.join(folder, target)):
                yield "%s links to %s" % (os.path.relpath(path, root), target)


def missing_source_paths(root, source):
    for path, text in markdown_files(root):
        for span in CODE.findall(text):
            if (PATH.match(span) and not span.startswith(REPOSITORY_ONLY)
                    and os.path.exists(os.path.join(source, span))
                    and not os.path.exists(os.path.join(root, span))):
                yield "%s names %s, which is not here" % (os.path.relpath(path, root), span)


def main():
    root = sys.argv[1]
    faults = list(dead_links(root))
    if len(sys.argv) > 2:
        faults += missing_source_paths(root, sys.argv[2])
    for line in faults:
        print(line, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
