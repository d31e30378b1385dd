#!/usr/bin/env python3
"""Printed traces that show the source lines around each frame's line.

Usage: snippet_probe_test.py <wine-run> <snippet probe> <the probe's source>

The probe is built from its source as tabbed_crlf_copy.py saved it (tabs, CR
LF, a folder whose name goes beyond ASCII): the lines its traces show must
be those of snippet_probe.cpp, tabs expanded and without CR. Then the source
is taken away, made binary, cut short and given a huge line for a while, and
the trace must still print, each frame saying what it could not show, with
the exit code unchanged; and the terminate and crash handlers show no source
by default, the crash handler none even when its options ask for it.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pty"))
from pty_run import run as run_on_terminal  # noqa: E402
from tabbed_crlf_copy import converted  # noqa: E402

FRAME = re.compile(r"^#(\d+) (.*?)(?: at (.*):(\d+))?( \[inlined\])?$")
SOURCE_LINE = re.compile(r"^(  > |    ) *(\d+) \| (.*)$")
REASON = re.compile(r"^    source not shown: (.*)$")
# Wine's own words, not the program's: a complaint about a thread it ends
# with the process, and the fault it names, with its thread, after the report.
WINE_LINES = re.compile(r"^wine(?: client error:[0-9a-f]+)?: .*\n?", re.M)

with open(os.path.join(HERE, "snippet_probe.cpp"), encoding="utf-8") as f:
    ORIGINAL = f.read().splitlines()
LINES = {}
for number, text in enumerate(ORIGINAL, 1):
    match = re.search(r"// line:(\S+)", text)
    if match:
        LINES[match.group(1)] = number
PROBE_FRAMES = [("throw_in_pump", "throw"), ("check_pump", "check"), ("run_pump", "run"),
                ("print_caught", "print-call")]

failures = []
passed = 0


def check(name, ok, detail):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(name)
        sys.stdout.write("FAILED %s\n%s\n" % (name, detail))


def run(wine_run, probe, *args):
    result = subprocess.run([wine_run, probe, *args], capture_output=True, timeout=120)
    return result.returncode, WINE_LINES.sub("", result.stderr.decode("utf-8", "replace"))


def frames(text):
    """Each frame line's (function, file, line), with what follows it: the
    source lines shown, as (marked, number, text), and the reasons given."""
    found = []
    for line in text.splitlines():
        frame = FRAME.match(line)
        source = SOURCE_LINE.match(line)
        reason = REASON.match(line)
        if frame:
            found.append({"function": frame.group(2), "file": frame.group(3) or "",
                          "line": int(frame.group(4) or 0), "source": [], "reasons": []})
        elif source and found:
            found[-1]["source"].append((source.group(1) == "  > ", int(source.group(2)),
                                        source.group(3)))
        elif reason and found:
            found[-1]["reasons"].append(reason.group(1))
    return found


def probe_frames(text):
    """{function: frame} of the probe's own frames."""
    return {f["function"]: f for f in frames(text) if f["function"] in dict(PROBE_FRAMES)}


def shows_its_source(wine_run, probe, copy):
    code, text = run(wine_run, probe, "print", "2")
    shown = probe_frames(text)
    check("print: exit code", code == 0, "%d: %s" % (code, text))
    check("print: every frame of the probe", len(shown) == len(PROBE_FRAMES), text)
    for function, mark in PROBE_FRAMES:
        frame = shown.get(function, {"line": 0, "file": "", "source": []})
        line = LINES[mark]
        expected = [(n == line, n, ORIGINAL[n - 1].rstrip()) for n in range(line - 2, line + 3)]
        in_copy = frame["file"].endswith("Quellen-Grüße/" + os.path.basename(copy))
        check("print: %s at its line, in the copy beyond ASCII" % function,
              frame["line"] == line and in_copy, text)
        check("print: %s shows lines %d to %d as written, tabs expanded, no CR"
              % (function, line - 2, line + 2), frame["source"] == expected,
              "expected %s in:\n%s" % (expected, text))
    mains = [f for f in frames(text) if f["function"] == "main"]
    check("print: main's source too", len(mains) == 1 and len(mains[0]["source"]) == 5, text)

    code, text = run(wine_run, probe, "print", "0")
    check("print, no source lines asked for: none shown",
          code == 0 and all(not f["source"] and not f["reasons"] for f in frames(text)) and
          len(probe_frames(text)) == len(PROBE_FRAMES), text)

    result = run_on_terminal([wine_run, probe, "print", "1"], stdin="pty", stdout="pty",
                             stderr="pty", timeout=120)
    marked = ORIGINAL[LINES["throw"] - 1].strip().encode()
    check("console: the frame's line highlighted",
          re.search(rb"\x1b\[93m[^\n]*?" + re.escape(marked), result.raw) is not None,
          repr(result.raw))


def bad_sources(wine_run, probe, copy):
    """The probe's source replaced for a while by each kind of bad file."""
    throw = LINES["throw"]
    cases = [
        ("missing", None, ["no such file (error 2)"]),
        ("binary", b"int x;\n\0\x01\x02" * 100, ["a binary file (it holds NUL bytes)"]),
        ("cut short", b"int a;\nint b;\nint c;\n",
         ["line %d is past the end of the file (3 lines)" % throw]),
    ]
    saved = tempfile.mkdtemp(prefix="quarn-snippets-")
    kept = os.path.join(saved, "source.cpp")
    shutil.copy2(copy, kept)
    with open(kept, "wb") as f:
        # What the build made, even after a run that was stopped halfway.
        f.write(converted(os.path.join(HERE, "snippet_probe.cpp")))
    shutil.copystat(copy, kept)
    try:
        for name, content, reasons in cases:
            os.remove(copy)
            if content is not None:
                with open(copy, "wb") as f:
                    f.write(content)
            for mode, lines, exit_code in (("print", "2", 0), ("uncaught-with", "1", 3)):
                code, text = run(wine_run, probe, mode, lines)
                thrower = probe_frames(text).get("throw_in_pump", {"source": [], "reasons": []})
                check("%s source, %s: the trace prints, says why, same exit code" % (name, mode),
                      code == exit_code and not thrower["source"] and
                      thrower["reasons"] == reasons and "run_pump" in probe_frames(text),
                      "%d: %s" % (code, text))
            shutil.copy2(kept, copy)

        huge = "\n".join(ORIGINAL[:throw - 1] + ["    throw 1; // " + "é" * 100000] +
                         ORIGINAL[throw:]) + "\n"
        with open(copy, "w", encoding="utf-8") as f:
            f.write(huge)
        code, text = run(wine_run, probe, "print", "1")
        source = probe_frames(text).get("throw_in_pump", {"source": []})["source"]
        check("huge line: cut and marked", code == 0 and len(source) == 3 and
              source[1][2] == ("    throw 1; // " + "é" * 184 + " [line cut]"), text)
    finally:
        shutil.copy2(kept, copy)
        shutil.rmtree(saved, ignore_errors=True)


def handlers(wine_run, probe):
    code, text = run(wine_run, probe, "uncaught")
    check("terminate report: no source by default",
          code == 3 and text.startswith("terminate called after throwing std::runtime_error") and
          len(probe_frames(text)) == len(PROBE_FRAMES) - 1 and
          all(not f["source"] and not f["reasons"] for f in frames(text)),
          "%d: %s" % (code, text))
    code, text = run(wine_run, probe, "uncaught-with", "1")
    thrower = probe_frames(text).get("throw_in_pump", {"source": []})
    numbers = [shown[1] for shown in thrower["source"]]
    check("terminate report: source when its options ask",
          code == 3 and numbers == [LINES["throw"] + d for d in (-1, 0, 1)],
          "%d: %s" % (code, text))

    plain_code, plain = run(wine_run, probe, "crash", "0")
    code, text = run(wine_run, probe, "crash", "2")
    crash_frames = [f for f in frames(text) if f["function"] == "store_reading"]
    check("crash report: no source even when its options ask",
          code == plain_code != 0 and text == plain and crash_frames and
          crash_frames[0]["line"] == LINES["crash"] and
          all(not f["source"] and not f["reasons"] for f in frames(text)),
          "%d, %d: %s" % (code, plain_code, text))


def main(wine_run, probe, copy):
    shows_its_source(wine_run, probe, copy)
    bad_sources(wine_run, probe, copy)
    handlers(wine_run, probe)
    sys.stdout.write("%d passed, %d failed\n" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
