#!/usr/bin/env python3
"""The guide's table of what each toolchain uses of each library names, in
its cells, the tests that show it: each must be a test that this build runs.
A row is of one run-time's archive; the tests of its library cells run in
that run-time's build, and those of its last column (what the other archive
does with such a program) in the other's, so each name is checked in the
build that should hold it.

Usage: check_toolchain_table.py <guide.md> <msvcrt|ucrt> <ctest> <build-dir>
"""

import re
import subprocess
import sys

# Names in the cells that are not tests.
NOT_TESTS = {"find_package", "quarn_narrowio", "quarn_throwsnap", "quarn_tracesym"}


def table_rows(guide):
    """The cells of each row of the section's table headed 'toolchain, archive'."""
    section = guide.split("\n## Which toolchain\n", 1)[1].split("\n## ", 1)[0]
    rows, inside = [], False
    for line in section.splitlines():
        if line.startswith("| toolchain, archive |"):
            inside = True
        elif inside and line.startswith("|") and not line.startswith("|---"):
            rows.append([cell.strip() for cell in line.strip("|").split("|")])
        elif inside and not line.startswith("|"):
            break
    return rows


def run_time_of(first_cell):
    if "UCRT archive" in first_cell:
        return "ucrt"
    if "msvcrt.dll" in first_cell:
        return "msvcrt"
    return None


def claimed_tests(rows, run_time):
    """(row, name) of every test name that this run-time's build should hold."""
    claims = []
    for cells in rows:
        own = run_time_of(cells[0])
        if own is None:
            continue
        checked = cells[1:-1] if own == run_time else cells[-1:]
        for cell in checked:
            for name in re.findall(r"`([a-z0-9_]+)`", cell):
                if "_" in name and name not in NOT_TESTS:
                    claims.append((cells[0], name))
    return claims


def main(argv):
    guide_path, run_time, ctest, build = argv[1:5]
    with open(guide_path, encoding="utf-8") as guide:
        rows = table_rows(guide.read())
    listed = subprocess.run([ctest, "--test-dir", build, "-N"], check=True, capture_output=True,
                            text=True).stdout
    tests = set(re.findall(r"Test +#\d+: (\S+)", listed))
    claims = claimed_tests(rows, run_time)
    if len(rows) < 4 or not claims:
        print("the table was not found, or names no test: %d rows" % len(rows))
        return 1
    missing = [(row, name) for row, name in claims if name not in tests]
    for row, name in missing:
        print("%s: no test '%s' in this build" % (row, name))
    print("%d names of tests checked in the %s build, %d missing"
          % (len(claims), run_time, len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
