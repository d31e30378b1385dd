"""Writes a hand-made input of dwarf_fuzzer: one unit with line numbers for
its address range, so that a lookup reads its whole tree and line program,
and one fault that fuzzing is unlikely to reach:

nested N    a function inside N nested lexical blocks;
define-file a DW_LNE_define_file of a relative name in a unit that records
            no compile directory;
self-reference
            a function whose DW_AT_specification names its own entry.

usage: make_input.py KIND [N] OUT"""
import struct
import sys

SEPARATOR = b"QSECTION"
BEGIN, SIZE = 0x1000, 0x10
UNIT_HEADER = 11  # version 4: length, version, abbrev offset, address size
COMPILE_UNIT = 21  # its entry: code, low_pc, high_pc, stmt_list


def with_length(body):
    return struct.pack("<I", len(body)) + body


def line_unit(extra_program):
    # A version 4 header: one file, no directories.
    header = (bytes([1, 1, 1, 0xFB, 14, 13])
              + bytes([0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1])
              + b"\0" + b"a.c\0\0\0\0" + b"\0")
    # set_address, (the extra opcodes), copy, advance_pc, end_sequence
    program = (bytes([0, 9, 2]) + struct.pack("<Q", BEGIN) + extra_program
               + bytes([1, 2, SIZE, 0, 1, 1]))
    return with_length(struct.pack("<HI", 4, len(header)) + header + program)


def main():
    kind, out = sys.argv[1], sys.argv[-1]
    # 1: compile unit (low_pc addr, high_pc data8, stmt_list sec_offset),
    # 2: lexical block, both with children; 3: subprogram (declaration
    # reference ref4, low_pc addr, high_pc data8).
    abbrev = bytes([1, 0x11, 1, 0x11, 0x01, 0x12, 0x07, 0x10, 0x17, 0, 0,
                    2, 0x0B, 1, 0, 0,
                    3, 0x2E, 0, 0x47, 0x13, 0x11, 0x01, 0x12, 0x07, 0, 0,
                    0])
    children = b""
    program = b""
    if kind == "nested":
        levels = int(sys.argv[2])
        children = bytes([2]) * levels + bytes(levels)
    elif kind == "define-file":
        program = bytes([0, 8, 3]) + b"b.c\0" + bytes([0, 0, 0])
    elif kind == "self-reference":
        itself = UNIT_HEADER + COMPILE_UNIT
        children = (bytes([3]) + struct.pack("<IQQ", itself, BEGIN, SIZE))
    else:
        sys.exit("unknown kind " + kind)
    unit = (bytes([1]) + struct.pack("<QQI", BEGIN, SIZE, 0) + children
            + bytes(1))
    info = with_length(struct.pack("<HIB", 4, 0, 8) + unit)
    aranges = with_length(struct.pack("<HIBB", 2, 0, 8, 0) + bytes(4)
                          + struct.pack("<QQ", BEGIN, SIZE) + bytes(16))
    # info, line, abbrev, ranges, str, addr, str_offsets, line_str,
    # rnglists, aranges
    sections = [info, line_unit(program), abbrev] + [b""] * 6 + [aranges]
    with open(out, "wb") as f:
        f.write(SEPARATOR.join(sections))


main()
