#!/usr/bin/env python3
"""Compiles every public C header of the three libraries (the port header
among them) as an MSVC-style program does: clang for the MSVC target over
MSVC-compatible headers (Wine's, for the UCRT), with the warnings of strict
users' builds as errors; in C11 and C17, and in C++14 (MSVC's default), C++17
and C++20 for C++ programs that use only the C interfaces; in C also after
<windows.h> (Wine's <windows.h> itself does not compile as C++ for the MSVC
target: it defines clang's builtin _InterlockedCompareExchange128). Then
every ```c block of README.md and docs/*.md, as a whole C11 file, the same
way.

Usage: check_msvc_headers.py <clang> <msvc-include-dir> <source-dir>
"""

import glob
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "headers"))
sys.path.insert(0, os.path.join(HERE, "..", "docs"))
from check_header_warnings import FLAGS, include_dirs, public_headers  # noqa: E402
from compile_fragments import code_blocks  # noqa: E402

CONFIGURATIONS = [("c", std, windows_first)
                  for std in ("c11", "c17") for windows_first in (False, True)]
CONFIGURATIONS += [("c++", std, False) for std in ("c++14", "c++17", "c++20")]


def main(argv):
    clang, msvc_include, source_dir = argv[1:4]
    headers = [h for h in public_headers(source_dir) if h.endswith(".h")]
    if "quarn/narrowio/port.h" not in headers:
        sys.stderr.write("no public C headers found under %s\n" % source_dir)
        return 1
    resources = subprocess.run([clang, "-print-resource-dir"], capture_output=True, text=True,
                               check=True).stdout.strip()
    system = ["--target=x86_64-pc-windows-msvc", "-D_UCRT", "-nostdinc",
              "-isystem", os.path.join(resources, "include"), "-isystem", msvc_include,
              "-idirafter", os.path.join(os.path.dirname(msvc_include), "windows")]
    cases = []
    for language, std, windows_first in CONFIGURATIONS:
        text = "#include <windows.h>\n" if windows_first else ""
        text += "".join("#include <%s>\n" % h for h in headers)
        shown = std + (" after <windows.h>" if windows_first else "")
        cases.append(("%s %s" % (language, shown), language, std, text))
    documents = [os.path.join(source_dir, "README.md")]
    documents += sorted(glob.glob(os.path.join(source_dir, "docs", "*.md")))
    for document in documents:
        shown = os.path.relpath(document, source_dir)
        for line, block, _, _ in code_blocks(document, ("c",)):
            text = '#line %d "%s"\n%s' % (line, shown, block)
            cases.append(("%s:%d" % (shown, line), "c", "c11", text))
    failed = 0
    for shown, language, std, text in cases:
        command = [clang, "-x", language, *system, *FLAGS, "-std=" + std]
        command += ["-I" + d for d in include_dirs(source_dir)] + ["-"]
        result = subprocess.run(command, input=text, capture_output=True, text=True)
        print("%s: %s" % (shown, "ok" if result.returncode == 0 else "FAILED"))
        if result.returncode != 0:
            failed += 1
            sys.stderr.write(result.stdout + result.stderr)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
