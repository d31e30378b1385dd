"""Writes a copy of a PE file with DWARF damaged in one of three ways:
line-range or max-ops zero the line_range or the
maximum_operations_per_instruction field of every .debug_line unit header;
self-reference points the DW_AT_specification of the first function
defined apart from its declaration in the unit of SOURCE at that function's
own entry.

usage: damage_dwarf.py OBJDUMP IN OUT KIND [SOURCE]"""
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import pe_file  # noqa: E402


def zero_line_header_field(image, line, field):
    at, size = line
    unit = at
    damaged = 0
    while unit + 4 <= at + size:
        length, = struct.unpack_from("<I", image, unit)
        version, = struct.unpack_from("<H", image, unit + 4)
        # After the header's length: minimum_instruction_length, then
        # maximum_operations_per_instruction (version 4 on), default_is_stmt,
        # line_base, line_range.
        fields = unit + 6 + (2 if version >= 5 else 0) + 4
        if field == "max-ops":
            if version < 4:
                sys.exit("a version %d line header has no max-ops" % version)
            image[fields + 1] = 0
        else:
            image[fields + (4 if version >= 4 else 3)] = 0
        damaged += 1
        unit += 4 + length
    return damaged


def point_declaration_at_itself(objdump, path, image, info, source):
    listing = subprocess.run([objdump, "--dwarf=info", path], check=True,
                             capture_output=True, text=True).stdout
    unit = None
    in_source = False
    entry = None
    for text in listing.splitlines():
        m = re.match(r"\s*Compilation Unit @ offset (0x[0-9a-f]+):", text)
        if m:
            unit, in_source = int(m.group(1), 16), False
            continue
        if "DW_AT_name" in text and text.rstrip().endswith(source):
            in_source = True
        m = re.match(r"\s*<\d+><([0-9a-f]+)>: Abbrev Number: \d+ "
                     r"\(DW_TAG_subprogram\)", text)
        if m:
            entry = int(m.group(1), 16)
            continue
        m = re.match(r"\s*<([0-9a-f]+)>\s+DW_AT_specification\s*: "
                     r"<(0x[0-9a-f]+)>", text)
        if m and in_source and entry is not None:
            where = info[0] + int(m.group(1), 16)
            # A DW_FORM_ref4 value, relative to the unit.
            old, = struct.unpack_from("<I", image, where)
            if old != int(m.group(2), 16) - unit:
                sys.exit("DW_AT_specification at %s is no ref4" % m.group(1))
            struct.pack_into("<I", image, where, entry - unit)
            return 1
        if text.lstrip().startswith("<") and "Abbrev Number" in text:
            entry = None
    return 0


def main():
    objdump, source_path, out_path, kind = sys.argv[1:5]
    image = bytearray(pe_file.read(source_path))
    found = pe_file.sections(image)
    if kind in ("line-range", "max-ops"):
        damaged = zero_line_header_field(image, found[".debug_line"], kind)
    elif kind == "self-reference":
        damaged = point_declaration_at_itself(
            objdump, source_path, image, found[".debug_info"], sys.argv[5])
    else:
        sys.exit("unknown damage " + kind)
    if damaged == 0:
        sys.exit("nothing to damage in " + source_path)
    with open(out_path, "wb") as f:
        f.write(image)


main()
