#!/usr/bin/env python3
"""Printed traces, uncaught throws and crashes, from programs that really throw and crash.

Usage: trace_probe_test.py <wine-run> <folder of the probes>

Runs trace_probe.exe (g++), tracesym_static_probe.exe (the same, linked with
-static-libstdc++), tracesym_msvc_crash_probe.exe (MSVC ABI) and
tracesym_mixed_probe.exe (g++ calling an MSVC-ABI DLL) under Wine and
checks what they write to standard error: the frames shown (function, file and
the line marked in the probe's source), the frames left out, and that a
program reporting an uncaught exception or a crash ends with the exit code it
has without the report; and the frames that QUARN_BACKTRACE and the calls'
options choose for each.
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pty"))
from pty_run import run as run_on_terminal  # noqa: E402

FRAME = re.compile(r"^#(\d+) (.*?)(?: at (.*):(\d+))?( \[inlined\])?$")
failures = []
passed = 0


def marked_lines(source):
    """{name: line number} of the `// line:name` comments of a probe's source."""
    lines = {}
    with open(os.path.join(HERE, source), encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            match = re.search(r"// line:(\S+)", text)
            if match:
                lines[match.group(1)] = number
    return lines


G_LINES = marked_lines("trace_probe.cpp")
MSVC_LINES = marked_lines("msvc_crash_probe.cpp")
MIXED_LINES = dict(marked_lines("msvc_throw_dll.cpp"), **marked_lines("mixed_probe.cpp"))


# Wine's own complaint about a thread it ends with the process, seen now and
# then on a loaded machine when a program exits from inside an exception
# filter; it is not the program's output.
WINE_CLIENT_ERROR = re.compile(r"^wine client error:[0-9a-f]+: .*\n?", re.M)
# Wine's own line about a page fault nothing handled, which names a thread.
WINE_FAULT = re.compile(r"^wine: Unhandled page fault.*\n?", re.M)


def run(wine_run, folder, program, *args, env=None):
    result = subprocess.run([wine_run, os.path.join(folder, program), *args],
                            capture_output=True, timeout=120, env=env)
    text = WINE_CLIENT_ERROR.sub("", result.stderr.decode("utf-8", "replace"))
    text = WINE_FAULT.sub("", text)
    return result.returncode, text, result.stdout.decode()


def frames(text):
    """(function, file base name, line) of each frame line, in order."""
    found = []
    for line in text.splitlines():
        match = FRAME.match(line)
        if match:
            file = re.split(r"[\\/]", match.group(3))[-1] if match.group(3) else ""
            found.append((match.group(2), file, int(match.group(4) or 0)))
    return found


def check(name, ok, detail):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(name)
        sys.stdout.write("FAILED %s\n%s\n" % (name, detail))


def check_frames(name, text, expected_first, expected_last=None):
    shown = frames(text)
    ok = len(shown) > 0 and shown[0] == expected_first
    if expected_last is not None:
        ok = ok and shown[-1][0] == expected_last
    check(name, ok, "expected first %s, last %s in:\n%s" % (expected_first, expected_last, text))


def printed_traces(wine_run, folder):
    probe = "tracesym_trace_probe.exe"
    throw = ("thrower", "trace_probe.cpp", G_LINES["throw"])
    code, text, _ = run(wine_run, folder, probe, "print")
    check("print: heading", text.startswith("std::runtime_error: pressure too high\n"), text)
    check_frames("print: from the throw to main", text, throw, "main")
    check("print: the call's line", ("print_caught", "trace_probe.cpp", G_LINES["print-call"])
          in frames(text), text)

    code, text, _ = run(wine_run, folder, probe, "print-all")
    names = [f[0] for f in frames(text)]
    machinery = names.index("thrower") if "thrower" in names else 0
    check("print-all: the throw machinery is there",
          "__cxa_throw" in names[:machinery] and "RaiseException" in names[:machinery], text)
    check("print-all: the process start is there",
          "main" in names and "__tmainCRTStartup" in names[names.index("main"):], text)

    code, text, _ = run(wine_run, folder, probe, "print-stream")
    check_frames("print to std::ostream", text, throw, "main")

    code, text, _ = run(wine_run, folder, probe, "thread")
    shown = frames(text)
    check_frames("print on a std::thread: ends at its start routine", text, throw)
    check("print on a std::thread: the start routine is the last frame",
          shown and shown[-1] == ("operator()", "trace_probe.cpp", G_LINES["thread"]), text)

    code, text, _ = run(wine_run, folder, "tracesym_static_probe.exe", "print")
    check("-static-libstdc++: one line says why",
          text.splitlines()[1:] == ["no trace: this module is linked with -static-libstdc++, "
                                    "whose exceptions the trace library cannot see"], text)


def console_traces(wine_run, folder):
    command = [wine_run, os.path.join(folder, "tracesym_trace_probe.exe"), "unicode"]
    unicode_throw = ("grüße", "trace_probe.cpp", G_LINES["unicode-throw"])
    result = run_on_terminal(command, stdin="pty", stdout="pty", stderr="pty", timeout=120)
    check_frames("console: UTF-16 shows the name", result.screen, unicode_throw, "main")
    check("console: coloured", b"\x1b[93mgr\xc3\xbc\xc3\x9fe" in result.raw, repr(result.raw))

    environment = dict(os.environ, NO_COLOR="1")
    result = run_on_terminal(command, stdin="pty", stdout="pty", stderr="pty", timeout=120,
                             env=environment)
    check_frames("console, NO_COLOR: the same text", result.screen, unicode_throw,
                 "main")
    check("console, NO_COLOR: no colour", re.search(rb"\x1b\[[0-9;]*m", result.raw) is None,
          repr(result.raw))

    code, text, _ = run(wine_run, folder, "tracesym_trace_probe.exe", "unicode", env=environment)
    check_frames("redirected: UTF-8 bytes", text, unicode_throw, "main")

    # Colour as the call's options say, whatever NO_COLOR says.
    throw = ("thrower", "trace_probe.cpp", G_LINES["throw"])
    for colour, env, coloured in (("on", environment, True), ("off", None, False)):
        command = [wine_run, os.path.join(folder, "tracesym_trace_probe.exe"), "print-colour",
                   colour]
        result = run_on_terminal(command, stdin="pty", stdout="pty", stderr="pty", timeout=120,
                                 env=env)
        name = "console, colour %s%s" % (colour, ", NO_COLOR" if env else "")
        check_frames(name + ": the same text", result.screen, throw, "main")
        check(name + (": coloured" if coloured else ": not coloured"),
              (b"\x1b[93mthrower" in result.raw) == coloured and
              (re.search(rb"\x1b\[[0-9;]*m", result.raw) is not None) == coloured,
              repr(result.raw))
    code, text, _ = run(wine_run, folder, "tracesym_trace_probe.exe", "print-colour", "on")
    check("redirected, colour on: ANSI sequences",
          text.startswith("\x1b[91mstd::runtime_error: pressure too high\x1b[0m\n"), repr(text))


def uncaught_and_crashes(wine_run, folder):
    probe = "tracesym_trace_probe.exe"
    plain_code, _, _ = run(wine_run, folder, probe, "uncaught", "plain")
    code, text, _ = run(wine_run, folder, probe, "uncaught")
    heading = "terminate called after throwing std::runtime_error: pressure too high\n"
    check("uncaught throw: heading", text.startswith(heading), text)
    check_frames("uncaught throw: from the throw to main", text,
                 ("thrower", "trace_probe.cpp", G_LINES["throw"]), "main")
    check("uncaught throw: exit code as without the handler", code == plain_code != 0,
          "%d, without it %d" % (code, plain_code))
    # The g++ throw passes the unhandled-exception filter on its way to terminate.
    code, both, _ = run(wine_run, folder, probe, "uncaught", "and-crash-handler")
    check("uncaught throw with the crash handler too: reported once", both == text, both)
    check("uncaught throw with the crash handler too: exit code", code == plain_code,
          "%d, without it %d" % (code, plain_code))

    code, text, _ = run(wine_run, folder, probe, "terminate")
    check("terminate without an exception: where it was called",
          text.startswith("terminate called without an active exception\n") and
          frames(text)[:1] == [("call_terminate", "trace_probe.cpp", G_LINES["terminate"])] and
          code == plain_code, "%d: %s" % (code, text))

    crashes = [
        ("access", "access violation), writing 0x0 at", "access_violation"),
        ("illegal", "illegal instruction) at", "illegal_instruction"),
        ("divide", "integer division by zero) at", "divide_by_zero"),
        ("seh", "0xe0000042 at", "raise_seh"),
    ]
    for kind, heading, function in crashes:
        plain_code, plain_text, _ = run(wine_run, folder, probe, "crash", kind, "plain")
        code, text, _ = run(wine_run, folder, probe, "crash", kind)
        shown = frames(text)
        check("crash %s: heading" % kind, "unhandled exception 0x" in text and heading in text,
              text)
        check("crash %s: the faulting line and its callers" % kind,
              (function, "trace_probe.cpp", G_LINES[kind]) in shown[:2] and
              any(f[0] == "main" and f[2] == G_LINES["crash-call"] for f in shown), text)
        check("crash %s: exit code as without the handler" % kind,
              code == plain_code != 0 and "unhandled exception" not in plain_text,
              "%d, without it %d" % (code, plain_code))

    # Wine never runs the unhandled-exception filter on a stack overflow, and
    # after that overflow its own exit code is 1, or 0 once any thread has
    # ended; the handler's is Windows' code, 0xC00000FD, of which a Linux exit
    # status keeps the low byte.
    code, text, _ = run(wine_run, folder, probe, "crash", "overflow")
    check("crash overflow: heading", "(stack overflow) at" in text, text)
    check("crash overflow: the recursion, once",
          ("overflow", "trace_probe.cpp", G_LINES["overflow"]) in frames(text)[:3] and
          "(the frames above repeat " in text, text)
    check("crash overflow: exit code", code == 0xFD, "%d" % code)

    # A fault while the faulting thread holds the run-time's stream lock, or
    # its heap's: the report writes with the system's calls, and the faulting
    # thread waits only so long for a report stuck in resolving.
    plain_code, _, _ = run(wine_run, folder, probe, "crash", "access", "plain")
    for kind in ("stream-locked", "heap-locked"):
        code, text, _ = run(wine_run, folder, probe, "crash", kind)
        check("crash, %s: reported and ended as without the handler" % kind,
              "(access violation), writing 0x0 at" in text and code == plain_code,
              "%d, without it %d: %s" % (code, plain_code, text))
        if kind == "stream-locked":
            fault = ("access_violation", "trace_probe.cpp", G_LINES["access"])
            check("crash, stream-locked: the whole trace", fault in frames(text), text)

    code, text, _ = run(wine_run, folder, probe, "crash", "signal")
    check("crash taken by a signal() handler: no report", code == 7 and text == "",
          "%d: %s" % (code, text))


def with_backtrace(value):
    """The environment with QUARN_BACKTRACE set to `value`, or without it for None."""
    environment = dict(os.environ)
    environment.pop("QUARN_BACKTRACE", None)
    if value is not None:
        environment["QUARN_BACKTRACE"] = value
    return environment


def backtrace_variable(wine_run, folder):
    probe = "tracesym_trace_probe.exe"
    cases = [("print", ("print",)), ("terminate", ("uncaught",)), ("crash", ("crash", "access"))]
    for name, args in cases:
        unset_code, unset, _ = run(wine_run, folder, probe, *args, env=with_backtrace(None))
        heading = unset.splitlines(True)[0]
        for value in ("0", "1", "full", "garbage"):
            code, text, _ = run(wine_run, folder, probe, *args, env=with_backtrace(value))
            where = "QUARN_BACKTRACE=%s, %s" % (value, name)
            check(where + ": exit code as unset", code == unset_code,
                  "%d, unset %d" % (code, unset_code))
            if value == "0":
                check(where + ": the heading alone", text == heading, text)
            elif value == "full":
                names = [f[0] for f in frames(text)]
                check(where + ": every frame, the process start too",
                      len(names) > len(frames(unset)) and "__tmainCRTStartup" in names, text)
            else:
                check(where + ": as unset, byte for byte", text == unset, text)
    _, trimmed, _ = run(wine_run, folder, probe, "print", env=with_backtrace(None))
    _, every, _ = run(wine_run, folder, probe, "print-all", env=with_backtrace(None))
    _, text, _ = run(wine_run, folder, probe, "print", env=with_backtrace("full"))
    check("QUARN_BACKTRACE=full, print: the frames of frames::all",
          [f[0] for f in frames(text)] == [f[0] for f in frames(every)], text)

    # What the call says beats the variable.
    _, text, _ = run(wine_run, folder, probe, "print-all", env=with_backtrace("0"))
    check("frames::all beats QUARN_BACKTRACE=0", text == every and frames(text), text)
    explicit = [
        ("print", ("print-options",), ("thrower", G_LINES["throw"])),
        ("terminate", ("uncaught-options",), ("thrower", G_LINES["throw"])),
        ("crash", ("crash", "access", "options"), ("access_violation", G_LINES["access"])),
    ]
    for name, args, (function, marked) in explicit:
        code, text, _ = run(wine_run, folder, probe, *args, env=with_backtrace("0"))
        shown = text.splitlines()
        first = next((i for i, line in enumerate(shown) if line.startswith("#0 ")), None)
        check("options of the %s beat QUARN_BACKTRACE=0: two lines, the file's name" % name,
              first is not None and shown[first].startswith("#0 " + function) and
              shown[first + 1] == "    at trace_probe.cpp:%d" % marked, text)
    code, text, _ = run(wine_run, folder, probe, "print-options", env=with_backtrace(None))
    check("options of the print: the same frames as without them",
          [line for line in text.splitlines() if line.startswith("#")] ==
          [line.split(" at ")[0] for line in trimmed.splitlines() if line.startswith("#")], text)


def msvc_crashes(wine_run, folder):
    probe = "tracesym_msvc_crash_probe.exe"
    cases = [
        ("access", "access violation), writing 0x0 at",
         ("`anonymous namespace'::msvc_access_violation", "msvc_crash_probe.cpp",
          MSVC_LINES["msvc-access"])),
        ("throw", "(C++ exception (MSVC ABI)) at",
         ("`anonymous namespace'::msvc_thrower", "msvc_crash_probe.cpp",
          MSVC_LINES["msvc-throw"])),
    ]
    for kind, heading, first in cases:
        plain_code, _, _ = run(wine_run, folder, probe, kind, "plain")
        code, text, _ = run(wine_run, folder, probe, kind)
        check("MSVC %s: heading" % kind, heading in text, text)
        check_frames("MSVC %s: from the fault to main" % kind, text, first)
        check("MSVC %s: main" % kind, "main" in [f[0] for f in frames(text)], text)
        check("MSVC %s: exit code as without the handler" % kind, code == plain_code != 0,
              "%d, without it %d" % (code, plain_code))
    code, text, out = run(wine_run, folder, probe, "caught")
    check("MSVC fault taken by __except: no report",
          code == 0 and out.strip() == "caught" and text == "", "%d: %s%s" % (code, out, text))


def mixed_throw(wine_run, folder):
    probe = "tracesym_mixed_probe.exe"
    plain_code, _, _ = run(wine_run, folder, probe, "plain")
    code, text, _ = run(wine_run, folder, probe)
    shown = frames(text)
    check("MSVC-ABI throw in a g++ program: the crash handler reports it",
          "(C++ exception (MSVC ABI)) at" in text and "terminate called" not in text and
          shown[:1] == [("msvc_dll_throw", "msvc_throw_dll.cpp", MIXED_LINES["dll-throw"])] and
          ("main", "mixed_probe.cpp", MIXED_LINES["dll-call"]) in shown, text)
    check("MSVC-ABI throw in a g++ program: exit code as without the handlers",
          code == plain_code != 0, "%d, without them %d" % (code, plain_code))


def main():
    wine_run, folder = sys.argv[1], sys.argv[2]
    # Every case but those of the variable's own runs as with it unset.
    os.environ.pop("QUARN_BACKTRACE", None)
    printed_traces(wine_run, folder)
    console_traces(wine_run, folder)
    uncaught_and_crashes(wine_run, folder)
    backtrace_variable(wine_run, folder)
    msvc_crashes(wine_run, folder)
    mixed_throw(wine_run, folder)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
