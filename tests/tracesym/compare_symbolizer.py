#!/usr/bin/env python3
"""Checks what quarn_tracesym resolves in-process at every return address
(each instruction after a call) of modules whose debug information covers
only part of their code, against llvm-symbolizer on the same files: the
same frames, innermost first, with the same function, file and line, and
the same column where llvm-symbolizer's answer is the one expected. Where
llvm-symbolizer has a name but no line, as for the code of a PDB module's
object with DWARF, which it reads from the PDB alone, addr2line's DWARF
answer is the one expected when it has a line; it has no columns.

Usage: compare_symbolizer.py WINE_RUN PROBE OBJDUMP ADDR2LINE SYMBOLIZER MODULE...
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import pe_file  # noqa: E402
import reference_tools  # noqa: E402

wine_run, probe, objdump, addr2line, symbolizer = sys.argv[1:6]
modules = sys.argv[6:]


def has_line(chain):
    return bool(chain) and all(f[1] and f[2] not in ("0", "?") for f in chain)


def expected_chains(path, addresses):
    by_symbolizer = [[(function, "" if file == "??" else file, line, column)
                      for function, file, line, column in chain]
                     for chain in reference_tools.symbolizer_chains(symbolizer, path, addresses)]
    # addr2line gives no columns.
    by_addr2line = [[frame + (None,) for frame in chain]
                    for chain in reference_tools.addr2line_chains(addr2line, path, addresses)]
    return [want if has_line(want) or not has_line(dwarf) else dwarf
            for want, dwarf in zip(by_symbolizer, by_addr2line)]


def probe_chains(names, offsets):
    """The probe loads the modules by name from its own folder; the list of
    offsets is a scratch file, which Wine reaches by its Unix path."""
    with tempfile.TemporaryDirectory() as scratch:
        listing = os.path.join(scratch, "offsets.txt")
        with open(listing, "w") as out:
            out.write("".join("%x\n" % o for o in offsets))
        done = subprocess.run([wine_run, probe, listing] + names, capture_output=True, text=True,
                              cwd=os.path.dirname(probe))
    if done.returncode != 0:
        sys.exit("probe failed (%d):\n%s%s" % (done.returncode, done.stdout, done.stderr))
    chains = {}
    for line in done.stdout.splitlines():
        if line.startswith("# "):
            key = int(line[2:].split(" ")[1], 16)
            chains[key] = []
            continue
        function, file, number, _, column = line.split("\t")
        chains[key].append((function, file, number, column))
    return chains


def unix_path(path):
    """Wine shows the Unix root as drive Z:."""
    path = path.replace("\\", "/")
    return path[2:] if path[:2].upper() == "Z:" else path


def same_function(ours, want):
    """The name, without the distance from an export shown after it; for
    DWARF, llvm-symbolizer gives the symbol table's name, which may carry
    GCC's suffix of a copy made by an optimisation."""
    ours = re.sub(r"\+0x[0-9a-f]+$", "", ours)
    want = re.sub(r"(\.(part|isra|constprop|cold)(\.[0-9]+)?)+$", "", want)
    return want in ("??", ours)


def same_frame(ours, want):
    function, file, line, column = ours
    want_function, want_file, want_line, want_column = want
    if want_line in ("0", "?"):
        return same_function(function, want_function) and line == "0"
    return same_function(function, want_function) and (unix_path(file), line) == (
        want_file, want_line) and want_column in (None, column)


def main():
    failures, compared = [], 0
    for path in modules:
        base = pe_file.image_base(pe_file.read(path))
        offsets = reference_tools.return_offsets(objdump, path, base)
        expected = expected_chains(path, [base + o - 1 for o in offsets])
        ours = probe_chains([os.path.basename(path)], offsets)
        for offset, want in zip(offsets, expected):
            got = ours[offset]
            compared += 1
            if len(got) != len(want) or not all(same_frame(g, w) for g, w in zip(got, want)):
                failures.append("%s+0x%x:\n  ours %s\n  want %s"
                                % (os.path.basename(path), offset, got, want))
    for failure in failures[:20]:
        print(failure)
    print("%d return addresses compared, %d differ" % (compared, len(failures)))
    sys.exit(1 if failures else 0)


main()
