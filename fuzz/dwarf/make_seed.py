"""Writes the debug sections of a PE file as one input of dwarf_fuzzer."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
import pe_file  # noqa: E402

# The order of the fuzzer's input.
SECTIONS = [".debug_info", ".debug_line", ".debug_abbrev", ".debug_ranges",
            ".debug_str", ".debug_addr", ".debug_str_offsets",
            ".debug_line_str", ".debug_rnglists", ".debug_aranges"]
SEPARATOR = b"QSECTION"


def main():
    image = pe_file.read(sys.argv[1])
    found = pe_file.sections(image)
    with open(sys.argv[2], "wb") as f:
        f.write(SEPARATOR.join(image[at:at + size] for at, size in
                               (found.get(name, (0, 0)) for name in SECTIONS)))


main()
