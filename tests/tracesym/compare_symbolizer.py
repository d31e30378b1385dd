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

wine_run, probe, objdump, addr2line, symbolizer = sys.argv[1:6]
modules = sys.argv[6:]


def run(command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def return_offsets(path, base):
    instruction = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)")
    offsets, after_call = [], False
    for line in run([objdump, "-d", "--no-show-raw-insn", path]).splitlines():
        match = instruction.match(line)
        if not match:
            continue
        if after_call:
            offsets.append(int(match.group(1), 16) - base)
        after_call = match.group(2).startswith("call")
    return offsets


def symbolizer_chains(path, addresses):
    out = run([symbolizer, "--obj=" + path, "--inlining", "--functions=linkage", "--demangle"]
              + ["0x%x" % a for a in addresses])
    chains = []
    for block in out.strip("\n").split("\n\n"):
        lines = block.splitlines()
        chain = []
        for function, where in zip(lines[0::2], lines[1::2]):
            file, line, column = where.rsplit(":", 2)
            chain.append((function, "" if file == "??" else file, line, column))
        chains.append(chain)
    return chains


def addr2line_chains(path, addresses):
    out = run([addr2line, "-a", "-i", "-f", "-C", "-e", path] + ["0x%x" % a for a in addresses])
    lines = out.splitlines()
    chains, i = [], 0
    while i < len(lines):
        if lines[i].startswith("0x"):
            chains.append([])
            i += 1
            continue
        file, _, line = lines[i + 1].split(" (discriminator")[0].rpartition(":")
        chains[-1].append((lines[i], file, line, None))
        i += 2
    return chains


def has_line(chain):
    return bool(chain) and all(f[1] and f[2] not in ("0", "?") for f in chain)


def expected_chains(path, addresses):
    by_symbolizer = symbolizer_chains(path, addresses)
    by_addr2line = addr2line_chains(path, addresses)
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
        offsets = return_offsets(path, base)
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
