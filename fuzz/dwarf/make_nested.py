"""Writes an input of dwarf_fuzzer whose one unit holds a function inside
LEVELS nested lexical blocks, with line numbers for its address range, so
that a lookup reads the whole tree.

usage: make_nested.py LEVELS OUT"""
import struct
import sys

SEPARATOR = b"QSECTION"
BEGIN, SIZE = 0x1000, 0x10


def with_length(body):
    return struct.pack("<I", len(body)) + body


def main():
    levels = int(sys.argv[1])
    # 1: compile unit (low_pc addr, high_pc data8, stmt_list sec_offset),
    # 2: lexical block, both with children.
    abbrev = bytes([1, 0x11, 1, 0x11, 0x01, 0x12, 0x07, 0x10, 0x17, 0, 0,
                    2, 0x0B, 1, 0, 0, 0])
    unit = (bytes([1]) + struct.pack("<QQI", BEGIN, SIZE, 0)
            + bytes([2]) * levels + bytes(levels + 1))
    info = with_length(struct.pack("<HIB", 4, 0, 8) + unit)
    # A version 4 header: one file, no directories; then set_address, copy,
    # advance_pc and end_sequence.
    header = (bytes([1, 1, 1, 0xFB, 14, 13])
              + bytes([0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1])
              + b"\0" + b"a.c\0\0\0\0" + b"\0")
    program = (bytes([0, 9, 2]) + struct.pack("<Q", BEGIN)
               + bytes([1, 2, SIZE, 0, 1, 1]))
    line = with_length(struct.pack("<HI", 4, len(header)) + header + program)
    aranges = with_length(struct.pack("<HIBB", 2, 0, 8, 0) + bytes(4)
                          + struct.pack("<QQ", BEGIN, SIZE) + bytes(16))
    # info, line, abbrev, ranges, str, addr, str_offsets, line_str,
    # rnglists, aranges
    sections = [info, line, abbrev] + [b""] * 6 + [aranges]
    with open(sys.argv[2], "wb") as f:
        f.write(SEPARATOR.join(sections))


main()
