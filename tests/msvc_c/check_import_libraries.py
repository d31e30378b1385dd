#!/usr/bin/env python3
"""Each MSVC import library (quarn_X.lib) against its DLL: every name the
DLL exports has its __imp_ symbol in the library; a function has its call
thunk too, and a data export (one in a section that is not executable) has
none, since a thunk would jump into data.

Usage: check_import_libraries.py <llvm-nm> <dll> <lib> [<dll> <lib>]...
"""

import os
import struct
import subprocess
import sys

EXECUTABLE = 0x20000000


def exports(path):
    """{name: True for code, False for data} of a PE32+ file's export table."""
    with open(path, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<2xH12xH", image, pe + 4)
    optional = pe + 24
    export_rva = struct.unpack_from("<I", image, optional + 112)[0]
    table = []
    for i in range(sections):
        entry = optional + optional_size + 40 * i
        size, rva, raw_size, raw = struct.unpack_from("<4I", image, entry + 8)
        flags = struct.unpack_from("<I", image, entry + 36)[0]
        table.append((rva, max(size, raw_size), raw, flags))

    def section_of(rva):
        return next(s for s in table if s[0] <= rva < s[0] + s[1])

    def offset(rva):
        start, _, raw, _ = section_of(rva)
        return rva - start + raw

    directory = offset(export_rva)
    count, functions, names, ordinals = struct.unpack_from("<I4xIII", image, directory + 20)
    result = {}
    for i in range(count):
        name_rva = struct.unpack_from("<I", image, offset(names) + 4 * i)[0]
        name = image[offset(name_rva):image.index(b"\0", offset(name_rva))].decode()
        ordinal = struct.unpack_from("<H", image, offset(ordinals) + 2 * i)[0]
        function = struct.unpack_from("<I", image, offset(functions) + 4 * ordinal)[0]
        result[name] = bool(section_of(function)[3] & EXECUTABLE)
    return result


def defined_symbols(nm, library):
    listing = subprocess.run([nm, "--defined-only", library], capture_output=True, text=True,
                             check=True).stdout
    return {line.split()[-1] for line in listing.splitlines() if len(line.split()) == 3}


def main(argv):
    nm, pairs = argv[1], argv[2:]
    faults = []
    for dll, library in zip(pairs[::2], pairs[1::2]):
        named = exports(dll)
        symbols = defined_symbols(nm, library)
        shown = os.path.basename(library)
        data = sorted(name for name, code in named.items() if not code)
        if not named or "quarn_" not in " ".join(named):
            faults.append("%s: no exports read from %s" % (shown, dll))
        for name, code in sorted(named.items()):
            if "__imp_" + name not in symbols:
                faults.append("%s lacks __imp_%s" % (shown, name))
            if code != (name in symbols):
                faults.append("%s: %s %s a thunk" % (shown, name, "lacks" if code else "has"))
        print("%s: %d exports, %d of them data" % (shown, len(named), len(data)))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
