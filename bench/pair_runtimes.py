#!/usr/bin/env python3
"""Prints the tables of one benchmark program built for msvcrt.dll and for the
UCRT as one: a column that reads the same in both builds once, a column that
differs twice, the msvcrt build's first and the UCRT build's beside it, so
that every row compares the two run-times. A section whose shape differs
between the builds (a table more, a row less) is printed whole for each build
instead, the msvcrt build's first."""

import sys

UCRT = ", UCRT"


def sections(text):
    """The text before the first heading, and every `### ` heading's lines."""
    head, found = [], []
    for line in text.splitlines():
        if line.startswith("### "):
            found.append([line])
        elif found:
            found[-1].append(line)
        else:
            head.append(line)
    return head, found


def blocks(lines):
    """The runs of lines between blank lines."""
    found, current = [], []
    for line in lines:
        if line.strip():
            current.append(line)
        elif current:
            found.append(current)
            current = []
    if current:
        found.append(current)
    return found


def is_table(block):
    return all(line.startswith("|") for line in block) and len(block) >= 2


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def table_rows(block):
    """The header and the rows, without the line under the header."""
    return [cells(block[0])] + [cells(line) for line in block[2:]]


def render(rows):
    """Padded as the programs pad theirs; a str's length counts code points."""
    widths = [max(3, max(len(row[i]) for row in rows)) for i in range(len(rows[0]))]

    def line(row):
        padded = (cell + " " * (width - len(cell)) for cell, width in zip(row, widths))
        return "| " + " | ".join(padded) + " |"

    rule = "|" + "|".join("-" * (width + 2) for width in widths) + "|"
    return [line(rows[0]), rule] + [line(row) for row in rows[1:]]


def merge_tables(msvcrt, ucrt):
    """One table of both, or None when their headers or row counts differ."""
    ours, theirs = table_rows(msvcrt), table_rows(ucrt)
    if ours[0] != theirs[0] or len(ours) != len(theirs):
        return None
    if any(len(row) != len(ours[0]) for row in ours + theirs):
        return None
    columns = len(ours[0])
    same = [all(a[i] == b[i] for a, b in zip(ours[1:], theirs[1:])) for i in range(columns)]
    merged = []
    for r, (a, b) in enumerate(zip(ours, theirs)):
        row = []
        for i in range(columns):
            row.append(a[i])
            if not same[i]:
                row.append(b[i] + UCRT if r == 0 else b[i])
        merged.append(row)
    return render(merged)


def merge_section(msvcrt, ucrt):
    """The lines of one section of both builds, or None when their shapes
    differ."""
    if msvcrt[0] != ucrt[0]:
        return None
    ours, theirs = blocks(msvcrt[1:]), blocks(ucrt[1:])
    if len(ours) != len(theirs):
        return None
    out = [msvcrt[0], ""]
    for a, b in zip(ours, theirs):
        if is_table(a) != is_table(b):
            return None
        if is_table(a):
            table = merge_tables(a, b)
            if table is None:
                return None
            out += table
        else:
            out += a
            if a != b:
                out += ["", "On the UCRT:"] + b
        out.append("")
    return out


def tagged(section, runtime):
    return [section[0] + " — " + runtime] + section[1:]


def pair(msvcrt_text, ucrt_text):
    ours_head, ours = sections(msvcrt_text)
    theirs_head, theirs = sections(ucrt_text)
    out = list(ours_head)
    if theirs_head != ours_head:
        out += ["On the UCRT:"] + theirs_head
    for i in range(max(len(ours), len(theirs))):
        a = ours[i] if i < len(ours) else None
        b = theirs[i] if i < len(theirs) else None
        merged = merge_section(a, b) if a and b else None
        if merged is not None:
            out += merged
            continue
        if a:
            out += tagged(a, "msvcrt.dll")
        if b:
            out += tagged(b, "UCRT")
    return "\n".join(out).rstrip("\n") + "\n\n"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pair_runtimes.py MSVCRT_OUTPUT UCRT_OUTPUT")
    with open(sys.argv[1], encoding="utf-8") as msvcrt, open(sys.argv[2], encoding="utf-8") as ucrt:
        sys.stdout.write(pair(msvcrt.read(), ucrt.read()))


if __name__ == "__main__":
    main()
