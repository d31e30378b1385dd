#!/usr/bin/env python3
"""Compiles what users write against the public headers, with the MinGW compiler.

Usage:
  compile_fragments.py headers <compiler> <source-dir> <work-dir>
      A program that includes every public header and then defines names that
      the Windows SDK's macros would break, as C++17 and C++20 (and the C
      headers as C11).
  compile_fragments.py snippets <compiler> <source-dir> <work-dir> <std>
      Every ```cpp block of README.md and docs/*.md, each as the body of a
      function of one file that includes every public header and prelude.hpp
      and says `namespace nio = quarn::narrowio;`; a block whose fence names
      a file (```cpp app/main.cpp) is a whole file, compiled as it is. A
      block opened with ```cpp c++20 shows what needs C++20 and is compiled
      for C++20 only. Every ```c block is a whole C11 file, compiled by the C
      compiler beside the C++ one. A compiler message names the Markdown file
      and line.
"""

import glob
import os
import re
import subprocess
import sys

WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Werror"]
# Fragments show one call each; a variable a fragment only sets is no fault.
FRAGMENT_WARNINGS = WARNINGS + ["-Wno-unused-variable", "-Wno-unused-but-set-variable"]
WINDOWS_NAMES = "int small, far, near, min, max, ERROR;\n"
# A user's file compiles only what it uses: no conversion loops, no intrinsics.
NOTHING_INTERNAL = """
#if defined(QUARN_NARROWIO_DETAIL_TRANSCODE_HPP) || defined(_EMMINTRIN_H_INCLUDED)
#error "a public header brings the conversion loops or intrinsics along"
#endif
"""


def include_dirs(source_dir):
    return sorted(glob.glob(os.path.join(source_dir, "*", "include")))


def public_headers(source_dir):
    """Every header of an include/quarn/ folder but the internals in detail/."""
    headers = []
    for root in include_dirs(source_dir):
        for path in glob.glob(os.path.join(root, "quarn", "**", "*.h*"), recursive=True):
            name = os.path.relpath(path, root).replace(os.sep, "/")
            if "/detail/" not in name:
                headers.append(name)
    return sorted(headers)


def compile_source(compiler, source_dir, path, flags):
    command = [compiler, "-fsyntax-only", *flags]
    command += ["-I" + d for d in include_dirs(source_dir)]
    result = subprocess.run(command + [path], capture_output=True, text=True)
    if result.returncode != 0:
        shown = " ".join(command + [path])
        sys.stderr.write("failed: %s\n%s%s" % (shown, result.stdout, result.stderr))
    return result.returncode == 0


def includes(headers):
    return "".join("#include <%s>\n" % h for h in headers)


def c_compiler_of(compiler):
    return re.sub(r"g\+\+(-posix)?$", r"gcc\1", compiler)


def check_headers(compiler, source_dir, work_dir):
    headers = public_headers(source_dir)
    ok = True
    cpp = os.path.join(work_dir, "public_headers.cpp")
    with open(cpp, "w", encoding="utf-8") as out:
        out.write(includes(headers) + NOTHING_INTERNAL + WINDOWS_NAMES)
    for std in ("c++17", "c++20"):
        ok = compile_source(compiler, source_dir, cpp, ["-std=" + std] + WARNINGS) and ok
    c = os.path.join(work_dir, "public_headers.c")
    with open(c, "w", encoding="utf-8") as out:
        out.write(includes(h for h in headers if h.endswith(".h")) + WINDOWS_NAMES)
    ok = compile_source(c_compiler_of(compiler), source_dir, c, ["-std=c11"] + WARNINGS) and ok
    return ok


def code_blocks(path, languages):
    """(first line number, text, file name or "", C++20 only) of every
    block of a Markdown file whose fence names one of `languages`."""
    blocks = []
    fence = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if fence is None:
                match = re.match(r"\s*```+\s*(\S*)\s*(\S*)", line)
                if match:
                    tag = match.group(2)
                    fence = (match.group(1).lower(), number + 1, [],
                             "" if tag == "c++20" else tag, tag == "c++20")
            elif re.match(r"\s*```", line):
                if fence[0] in languages:
                    blocks.append((fence[1], "".join(fence[2]), fence[3], fence[4]))
                fence = None
            else:
                fence[2].append(line)
    return blocks


def check_file(compiler, source_dir, work_dir, std, document, line, block, count):
    """A block that is a whole file, compiled as it is."""
    path = os.path.join(work_dir, "doc_file_%d_%s.cpp" % (count, std.replace("+", "x")))
    with open(path, "w", encoding="utf-8") as out:
        out.write('#line %d "%s"\n%s' % (line, os.path.relpath(document, source_dir), block))
    return compile_source(compiler, source_dir, path, ["-std=" + std] + WARNINGS)


def check_c_blocks(compiler, source_dir, work_dir, documents):
    ok = True
    for document in documents:
        for count, (line, block, _, _) in enumerate(code_blocks(document, ("c",))):
            name = os.path.splitext(os.path.basename(document))[0]
            path = os.path.join(work_dir, "doc_c_%s_%d.c" % (name, count))
            with open(path, "w", encoding="utf-8") as out:
                out.write('#line %d "%s"\n%s' % (line, os.path.relpath(document, source_dir),
                                                 block))
            ok = compile_source(c_compiler_of(compiler), source_dir, path,
                                ["-std=c11"] + WARNINGS) and ok
    return ok


def check_snippets(compiler, source_dir, work_dir, std):
    documents = [os.path.join(source_dir, "README.md")]
    documents += sorted(glob.glob(os.path.join(source_dir, "docs", "*.md")))
    here = os.path.dirname(os.path.abspath(__file__))
    text = includes(public_headers(source_dir))
    text += '#include "%s"\n' % os.path.join(here, "prelude.hpp")
    text += "\nnamespace nio = quarn::narrowio;\n"
    count = 0
    ok = True
    for document in documents:
        for line, block, name, needs_cxx20 in code_blocks(document, ("cpp", "c++")):
            if needs_cxx20 and std == "c++17":
                continue
            count += 1
            if name:
                ok = check_file(compiler, source_dir, work_dir, std, document, line, block,
                                count) and ok
                continue
            text += "\nvoid fragment_%d()\n{\n#line %d \"%s\"\n%s}\n" % (
                count, line, os.path.relpath(document, source_dir), block)
    if count == 0:
        sys.stderr.write("no ```cpp blocks found\n")
        return False
    path = os.path.join(work_dir, "doc_fragments_%s.cpp" % std.replace("+", "x"))
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    ok = compile_source(compiler, source_dir, path, ["-std=" + std] + FRAGMENT_WARNINGS) and ok
    return check_c_blocks(compiler, source_dir, work_dir, documents) and ok


def main(argv):
    mode, compiler, source_dir, work_dir = argv[1:5]
    os.makedirs(work_dir, exist_ok=True)
    if mode == "headers":
        return 0 if check_headers(compiler, source_dir, work_dir) else 1
    return 0 if check_snippets(compiler, source_dir, work_dir, argv[5]) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
