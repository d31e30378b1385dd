#!/usr/bin/env python3
"""Compiles every public header of the three libraries with the warnings that
strict users build with, as errors: in C++17 and C++20, and the C headers in
C11, each with and without -D_FILE_OFFSET_BITS=64 and after <windows.h>.

Usage: check_header_warnings.py <c++ compiler> <c compiler> <source-dir>
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from public_headers import include_dirs, public_headers  # noqa: E402

# -O2: GCC checks strict aliasing only where it optimises by it.
FLAGS = ["-O2", "-Wall", "-Wextra", "-Wpedantic", "-Wstrict-aliasing=1", "-Wconversion",
         "-Wshadow", "-Werror", "-fsyntax-only"]


def configurations(cxx, cc):
    """(compiler, language, flags, whether <windows.h> comes first)."""
    for std in ("c++17", "c++20"):
        yield cxx, "c++", ["-std=" + std], False
        yield cxx, "c++", ["-std=" + std, "-D_FILE_OFFSET_BITS=64"], False
    yield cxx, "c++", ["-std=c++20"], True
    yield cc, "c", ["-std=c11"], False
    yield cc, "c", ["-std=c11", "-D_FILE_OFFSET_BITS=64"], False
    yield cc, "c", ["-std=c11"], True


def main(argv):
    cxx, cc, source_dir = argv[1:4]
    headers = public_headers(source_dir)
    if not any(h.endswith(".h") for h in headers) or not any(h.endswith(".hpp") for h in headers):
        sys.stderr.write("no public headers found under %s\n" % source_dir)
        return 1
    failed = 0
    for compiler, language, flags, windows_first in configurations(cxx, cc):
        chosen = [h for h in headers if language == "c++" or h.endswith(".h")]
        text = "#include <windows.h>\n" if windows_first else ""
        text += "".join("#include <%s>\n" % h for h in chosen)
        command = [compiler, "-x", language, *FLAGS, *flags]
        command += ["-I" + d for d in include_dirs(source_dir)] + ["-"]
        result = subprocess.run(command, input=text, capture_output=True, text=True)
        shown = " ".join(flags) + (" after <windows.h>" if windows_first else "")
        print("%s %s: %s" % (language, shown, "ok" if result.returncode == 0 else "FAILED"))
        if result.returncode != 0:
            failed += 1
            sys.stderr.write(result.stdout + result.stderr)
    print("%d passed, %d failed" % (sum(1 for _ in configurations(cxx, cc)) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
