"""Writes the debug sections of a PE file as one input of dwarf_fuzzer."""
import struct
import sys

# The order of the fuzzer's input.
SECTIONS = [".debug_info", ".debug_line", ".debug_abbrev", ".debug_ranges",
            ".debug_str", ".debug_addr", ".debug_str_offsets",
            ".debug_line_str", ".debug_rnglists", ".debug_aranges"]
SEPARATOR = b"QSECTION"


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, = struct.unpack_from("<H", image, pe + 6)
    symbols, symbol_count = struct.unpack_from("<II", image, pe + 12)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    strings = symbols + symbol_count * 18
    table = pe + 24 + optional_size
    found = {}
    for i in range(count):
        header = image[table + 40 * i:table + 40 * (i + 1)]
        name = header[:8].rstrip(b"\0").decode()
        if name.startswith("/"):
            start = strings + int(name[1:])
            name = image[start:image.index(b"\0", start)].decode()
        virtual_size, = struct.unpack_from("<I", header, 8)
        raw_size, raw_at = struct.unpack_from("<II", header, 16)
        found[name] = image[raw_at:raw_at + min(virtual_size, raw_size)]
    return found


def main():
    with open(sys.argv[1], "rb") as f:
        found = sections(f.read())
    with open(sys.argv[2], "wb") as f:
        f.write(SEPARATOR.join(found.get(name, b"") for name in SECTIONS))


main()
