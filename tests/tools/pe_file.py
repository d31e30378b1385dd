"""Reads what the project's tools need of a PE file (a program or a DLL)
held in memory as bytes: its sections by name and the base it prefers.

Import:

    sys.path.insert(0, "<repo>/tests/tools")
    import pe_file

    image = pe_file.read(path)
    at, size = pe_file.sections(image)[".debug_info"]
    base = pe_file.image_base(image)
"""
import struct


def read(path):
    with open(path, "rb") as f:
        return f.read()


def _pe_header(image):
    at, = struct.unpack_from("<I", image, 0x3C)
    if image[at:at + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    return at


def sections(image):
    """Each section's name mapped to where it starts in the file and its
    size there. A name longer than eight bytes, as the debug sections' are,
    stands in the string table after the COFF symbols. The size is the
    smaller of the section's size in memory and in the file, which the
    linker rounds up to the file's alignment."""
    pe = _pe_header(image)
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
        found[name] = (raw_at, min(virtual_size, raw_size))
    return found


def image_base(image):
    """The base the module prefers to be loaded at, from the optional header
    of a 64-bit module."""
    pe = _pe_header(image)
    magic, = struct.unpack_from("<H", image, pe + 24)
    if magic != 0x20B:
        raise ValueError("not a 64-bit module")
    base, = struct.unpack_from("<Q", image, pe + 24 + 24)
    return base
