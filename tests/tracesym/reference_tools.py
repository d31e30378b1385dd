"""What the reference tools answer, for the comparisons of what the resolver
answers in-process: the return addresses objdump shows in a module, and the
inline chains that addr2line and llvm-symbolizer give at addresses.

Imported by compare_symbolizer.py and compare_inline_chains.py, which lie
beside it.
"""

import re
import subprocess


def output(command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def return_offsets(objdump, path, base):
    """The offset of the instruction after each call."""
    instruction = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)")
    offsets, after_call = [], False
    for line in output([objdump, "-d", "--no-show-raw-insn", path]).splitlines():
        match = instruction.match(line)
        if not match:
            continue
        if after_call:
            offsets.append(int(match.group(1), 16) - base)
        after_call = match.group(2).startswith("call")
    return offsets


def addr2line_chains(addr2line, path, addresses):
    """For each address, its frames innermost first: (function, file, line)."""
    lines = output([addr2line, "-a", "-i", "-f", "-C", "-e", path] +
                   ["0x%x" % a for a in addresses]).splitlines()
    chains, i = [], 0
    while i < len(lines):
        if lines[i].startswith("0x"):
            chains.append([])
            i += 1
            continue
        file, _, line = lines[i + 1].split(" (discriminator")[0].rpartition(":")
        chains[-1].append((lines[i], file, line))
        i += 2
    return chains


def symbolizer_chains(symbolizer, path, addresses):
    """For each address, its frames innermost first: (function, file, line,
    column), the file "??" where llvm-symbolizer knows none."""
    out = output([symbolizer, "--obj=" + path, "--inlining", "--functions=linkage", "--demangle"]
                 + ["0x%x" % a for a in addresses])
    chains = []
    for block in out.strip("\n").split("\n\n"):
        lines = block.splitlines()
        chain = []
        for function, where in zip(lines[0::2], lines[1::2]):
            file, line, column = where.rsplit(":", 2)
            chain.append((function, file, line, column))
        chains.append(chain)
    return chains
