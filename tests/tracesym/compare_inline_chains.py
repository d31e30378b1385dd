#!/usr/bin/env python3
"""Checks the inline chains quarn_tracesym resolves in-process against the
reference tools on the same files: addr2line -i -f -C for a module with
DWARF, llvm-symbolizer for a module with a PDB. Every return address of the
module (each instruction after a call), the first instruction of each
export, where a PDB may have two line records (the line of the opening brace
without code, then the first statement's), and the padding after each
function (the no-ops after its last return) is resolved in the module and in
a copy of it loaded beside it, both away from their preferred base: the same
frames, innermost first, with the same function, file and line. Columns,
which addr2line does not give, are checked against llvm-symbolizer's for
both modules, frame by frame where its chain has the same lines as ours; the
single resolve's column is the innermost frame's where their lines agree.

Usage: compare_inline_chains.py WINE_RUN PROBE OBJDUMP ADDR2LINE SYMBOLIZER
                                DWARF_MODULE PDB_MODULE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import pe_file  # noqa: E402
import reference_tools  # noqa: E402

wine_run, probe, objdump, addr2line, symbolizer, dwarf_module, pdb_module = sys.argv[1:8]


def export_offsets(path):
    """Two bytes into each exported function: looked up as a return address,
    it is inside the function's first instruction."""
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True,
                         check=True).stdout
    found = re.findall(r"\+base\[\s*\d+\] ([0-9a-f]+) Export RVA", out)
    return [int(rva, 16) + 2 for rva in found]


def padding_offsets(path, base):
    """One byte past each no-op that follows a function's last return:
    looked up as a return address, it is the no-op."""
    lines = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], capture_output=True,
                           text=True, check=True).stdout.splitlines()
    instruction = re.compile(r"^\s*([0-9a-f]+):\s+(?:cs )?(\S+)")
    offsets, padding = [], False
    for line in lines:
        match = instruction.match(line)
        if not match:
            continue
        mnemonic = match.group(2)
        padding = (padding or mnemonic == "ret") and mnemonic.startswith(("ret", "nop", "int3"))
        if padding and mnemonic != "ret":
            offsets.append(int(match.group(1), 16) - base + 1)
    return offsets


def addr2line_chains(path, addresses):
    return reference_tools.addr2line_chains(addr2line, path, addresses)


def symbolizer_chains(path, addresses, with_column=False):
    chains = reference_tools.symbolizer_chains(symbolizer, path, addresses)
    return chains if with_column else [[frame[:3] for frame in chain] for chain in chains]


def probe_chains(folder, modules, offsets):
    """Runs the probe in `folder`, which holds the list of offsets; each
    module is loaded as it is given: by name from the probe's own folder, or
    by its path."""
    listing = os.path.join(folder, "inline_chain_offsets.txt")
    with open(listing, "w") as out:
        out.write("".join("%x\n" % o for o in offsets))
    run = subprocess.run([wine_run, probe, os.path.basename(listing)] + modules,
                         capture_output=True, text=True, cwd=folder)
    if run.returncode != 0:
        sys.exit("probe failed (%d):\n%s%s" % (run.returncode, run.stdout, run.stderr))
    chains, singles = {}, {}
    for line in run.stdout.splitlines():
        if line.startswith("# "):
            module, offset, number, column = line[2:].rsplit(" ", 3)
            key = (module, int(offset, 16))
            chains[key] = []
            singles[key] = (number, column)
            continue
        function, file, number, inlined, column = line.split("\t")
        chains[key].append((function, file, number, inlined, column))
    return chains, singles


def unix_path(path):
    """Wine shows the Unix root as drive Z:."""
    path = path.replace("\\", "/")
    return path[2:] if path[:2].upper() == "Z:" else path


def same_function(ours, want):
    return want in ("??", ours)


def same_frame(ours, want):
    function, file, line = ours
    want_function, want_file, want_line = want
    return same_function(function, want_function) and (
        want_line in ("0", "?") or (unix_path(file), line) == (want_file, want_line))


def column_failures(where, got, single, columns):
    """Compares the columns of a chain with llvm-symbolizer's, where its
    frames have our lines; counts the columns compared and those not 0."""
    failures = []
    if single[0] == got[0][2] and single[1] != got[0][4]:
        failures.append("%s: single resolve %s, chain %s" % (where, single, got[0]))
    if len(got) != len(columns) or any(
            (unix_path(g[1]), g[2]) != (w[1], w[2]) for g, w in zip(got, columns)):
        return failures, 0, 0
    for g, w in zip(got, columns):
        if g[4] != w[3]:
            failures.append("%s: column %s, want %s in %s" % (where, g[4], w[3], got))
    return failures, len(got), sum(g[4] != "0" for g in got)


def main():
    with tempfile.TemporaryDirectory() as folder:
        compare(folder)


def compare(folder):
    failures, compared, inlined = [], 0, 0
    columns_compared, columns_known = {}, {}
    for path, reference in ((dwarf_module, addr2line_chains), (pdb_module, symbolizer_chains)):
        base = pe_file.image_base(pe_file.read(path))
        offsets = reference_tools.return_offsets(objdump, path, base) + export_offsets(path)
        if reference == symbolizer_chains:
            offsets += padding_offsets(path, base)
        addresses = [base + o - 1 for o in offsets]
        expected = reference(path, addresses)
        with_columns = symbolizer_chains(path, addresses, with_column=True)
        name = os.path.basename(path)
        # By its path: given a name alone, the loader looks in the probe's
        # own folder first, and would load a file of that name lying there,
        # such as a copy of an older build, instead.
        copy = os.path.join(folder, "copy-" + name)
        shutil.copyfile(path, copy)
        ours, singles = probe_chains(folder, [name, copy], offsets)
        columns_compared[name] = columns_known[name] = 0
        for module in (name, copy):
            for offset, want, columns in zip(offsets, expected, with_columns):
                got = ours[(module, offset)]
                flags = [f[3] for f in got]
                compared += 1
                inlined += len(got) > 1
                same = len(got) == len(want) and all(
                    same_frame(g[:3], w) for g, w in zip(got, want))
                if not same or flags != ["1"] * (len(got) - 1) + ["0"]:
                    failures.append("%s+0x%x:\n  ours %s\n  want %s" % (module, offset, got, want))
                    continue
                differ, count, known = column_failures(
                    "%s+0x%x" % (module, offset), got, singles[(module, offset)], columns)
                failures += differ
                columns_compared[name] += count
                columns_known[name] += known
    for failure in failures[:20]:
        print(failure)
    print("%d return addresses compared, %d with inline chains, %d differ"
          % (compared, inlined, len(failures)))
    for name in columns_compared:
        print("%s: %d columns compared, %d of them known"
              % (name, columns_compared[name], columns_known[name]))
    if inlined == 0:
        sys.exit("no inline chain was found: the module was not built as expected")
    if 0 in columns_known.values():
        sys.exit("no column was found: a module was not built as expected")
    sys.exit(1 if failures else 0)


main()
