#!/usr/bin/env python3
"""The last moments of a program that reports through quarn, as a user sees them.

Usage: report_probe_test.py <wine-run> <folder of the probes>

Runs tracesym_report_probe.exe under Wine, with standard output and error on
one pipe and on a terminal, and checks that what the program wrote just
before a report shows before it, that an uncaught exception is reported once
(a rethrown one with its first throw's trace, one with nested exceptions
level by level), that a program ends with the
exit code it has without quarn's handlers, however its last thread ends, and
that threads crashing together leave a whole report. Minidumps written beside
a crash's report are read back by minidump_reader.py.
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
from printed_traces import Checks, frames, marked_lines  # noqa: E402
import minidump_reader  # noqa: E402

PROBE = "tracesym_report_probe.exe"
# Wine's own line about a page fault nothing handled: not the program's.
WINE_FAULT = re.compile(r"^wine: Unhandled page fault.*\n?", re.M)
# A hang is a failure; every case ends within a few seconds.
TIMEOUT = 60
CHECKS = Checks()
check = CHECKS.check
LINES = marked_lines("report_probe.cpp")


def run_piped(wine_run, folder, *args, env=None):
    """(exit code or None after the timeout, what standard output and error
    showed on one pipe)."""
    try:
        result = subprocess.run([wine_run, os.path.join(folder, PROBE), *args],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired as expired:
        return None, (expired.output or b"").decode("utf-8", "replace")
    # The run-time's text mode writes a line end as CR LF, the report as LF.
    text = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    return result.returncode, WINE_FAULT.sub("", text)


def run_console(wine_run, folder, *args):
    """(exit code, the terminal's text) with all three handles on a terminal,
    read until the report's last frame, main, has shown."""
    result = run_on_terminal([wine_run, os.path.join(folder, PROBE), *args],
                             script=[("#1 main at ", "")], timeout=TIMEOUT)
    return result.returncode, WINE_FAULT.sub("", result.screen)


REPORT_HEADINGS = {
    "uncaught": "terminate called after throwing std::runtime_error: pressure too high\n",
    "crash": "unhandled exception 0xc0000005 (access violation)",
    "print": "std::runtime_error: pressure too high\n",
}


def last_words(wine_run, folder):
    plain_codes = {ending: run_piped(wine_run, folder, "last-words", "printf", ending,
                                     "plain")[0] for ending in ("uncaught", "crash")}
    for writer in ("nio-cout", "nio-clog", "std-cout", "printf", "nio-printf"):
        for ending, heading in REPORT_HEADINGS.items():
            for where, run in (("one pipe", run_piped), ("console", run_console)):
                code, text = run(wine_run, folder, "last-words", writer, ending)
                check("%s, %s, %s: the last words first" % (writer, ending, where),
                      text.startswith("last words\n" + heading) and text.count("last words") == 1,
                      text)
                check("%s, %s, %s: exit code as without the handler" % (writer, ending, where),
                      code == plain_codes.get(ending, 0), "%s: %s" % (code, text))

    # The crashed thread holds the lock of stdout for good: what it held is
    # given up after a while and the report comes all the same.
    plain_code, _ = run_piped(wine_run, folder, "last-words", "nio-cout",
                              "crash-holding-stdout", "plain")
    code, text = run_piped(wine_run, folder, "last-words", "nio-cout", "crash-holding-stdout")
    check("crash holding stdout's lock: the whole report",
          REPORT_HEADINGS["crash"] in text and
          ("access_violation", "report_probe.cpp", LINES["access"]) in frames(text), text)
    check("crash holding stdout's lock: exit code", code == plain_code != 0,
          "%s, without the handler %s" % (code, plain_code))


def uncaught(wine_run, folder):
    plain_code, _ = run_piped(wine_run, folder, "once", "plain")
    code, text = run_console(wine_run, folder, "once")
    check("uncaught, console: reported once, beyond ASCII as it is",
          text.startswith("terminate called after throwing std::logic_error: grüße, Ελένη\n") and
          text.count("terminate called") == 1 and "what()" not in text, text)
    check("uncaught: trace of the throw",
          frames(text)[:1] == [("unicode_thrower", "report_probe.cpp", LINES["unicode-throw"])],
          text)
    check("uncaught: exit code as without the handler", code == plain_code == 3,
          "%s, without the handler %s" % (code, plain_code))

    code, text = run_piped(wine_run, folder, "own-handler")
    check("a handler installed before runs after the report, with its exit code",
          code == 9 and text.startswith(REPORT_HEADINGS["uncaught"]) and
          text.endswith("\nthe program's own handler\n") and len(frames(text)) == 2, text)

    plain_code, _ = run_piped(wine_run, folder, "rethrow", "plain")
    for extra in ((), ("and-crash-handler",)):
        name = "rethrow nobody catches%s" % (", crash handler too" if extra else "")
        code, text = run_piped(wine_run, folder, "rethrow", *extra)
        check(name + ": the first throw's report",
              text.startswith("logged: pressure too high\n" + REPORT_HEADINGS["uncaught"]) and
              text.count("terminate called") == 1 and
              frames(text)[:1] == [("thrower", "report_probe.cpp", LINES["throw"])], text)
        rethrow = text.split("\nrethrown at\n", 1)
        check(name + ": then where it was rethrown",
              len(rethrow) == 2 and
              frames(rethrow[1])[:1] == [("main", "report_probe.cpp", LINES["rethrow"])], text)
        check(name + ": exit code as without quarn", code == plain_code == 3,
              "%s, without quarn %s" % (code, plain_code))


def nested(wine_run, folder):
    def own_frames(text):
        """The frames past std::throw_with_nested's, which the program holds."""
        return [frame for frame in frames(text) if frame[1] != "nested_exception.h"]

    for mode, nester, inner, ending in (
            ("nested", ("nesting_thrower", "nest"),
             "nested: std::runtime_error: pressure too high\n",
             ("thrower", "report_probe.cpp", LINES["throw"])),
            ("nested-what-throws", ("nesting_failing_thrower", "nest-failing"),
             "nested: (anonymous namespace)::failing_error\n",
             "what() of this exception threw: the report ends here\n")):
        plain_code, _ = run_piped(wine_run, folder, mode, "plain")
        code, text = run_piped(wine_run, folder, mode)
        outer, _, rest = text.partition("\n" + inner)
        check(mode + ": the outer exception's report, from its throw",
              outer.startswith("terminate called after throwing "
                               "std::_Nested_exception<std::logic_error>: pump stopped\n") and
              text.count("terminate called") == 1 and
              own_frames(outer)[:1] == [(nester[0], "report_probe.cpp", LINES[nester[1]])],
              text)
        if isinstance(ending, tuple):
            check(mode + ": then the nested one's, from its own throw",
                  rest != "" and own_frames(rest)[:1] == [ending], text)
        else:
            check(mode + ": then the nested one's, cut where what() threw",
                  rest.endswith(ending), text)
        check(mode + ": exit code as without quarn", code == plain_code == 3,
              "%s, without quarn %s" % (code, plain_code))


def endings(wine_run, folder):
    plain_code, _ = run_piped(wine_run, folder, "exit-thread", "plain")
    code, text = run_piped(wine_run, folder, "exit-thread")
    check("main thread ends with ExitThread(7): the process ends with 7",
          code == plain_code == 7, "%s, without the handler %s: %s" % (code, plain_code, text))

    # Wine ends the thread alone, as after a stack overflow, and the process
    # with it; the handler gives the code of a stack overflow, 0xC00000FD, of
    # which a Linux exit status keeps the low byte.
    plain_code, _ = run_piped(wine_run, folder, "junk-stack", "plain")
    code, text = run_piped(wine_run, folder, "junk-stack")
    check("crash with a junk stack pointer: ends, with a stack overflow's code",
          plain_code is not None and code == 0xFD, "%s, without the handler %s: %s" %
          (code, plain_code, text))

    plain_code, _ = run_piped(wine_run, folder, "together", "2", "plain")
    for count in (2, 8):
        code, text = run_piped(wine_run, folder, "together", str(count))
        fault = ("access_violation", "report_probe.cpp", LINES["access"])
        lines = text.splitlines()
        others = [i for i, line in enumerate(lines) if re.match(r"thread \d+ crashed too: ", line)]
        first_trace = frames("\n".join(lines[:others[0]] if others else lines))
        check("%d threads crash together: the first one's whole trace" % count,
              first_trace[:1] == [fault] and
              ("operator()", "report_probe.cpp", LINES["together"]) in first_trace, text)
        check("%d threads crash together: the others named, with where they crashed" % count,
              len(others) >= 1 and
              all(frames(lines[i + 1])[:1] == [fault] for i in others) and
              len(set(lines[i] for i in others)) == len(others), text)
        check("%d threads crash together: exit code as without the handler" % count,
              code == plain_code != 0, "%s, without the handler %s" % (code, plain_code))


def windows_path(path):
    """The path as the program sees it, through Wine's drive Z:."""
    return "Z:" + path.replace("/", "\\")


DUMP_LINE = re.compile(r"^(minidump(?: without memory)?): (Z:.*?\\([^\\]+\.dmp))"
                       r"(?: \((.*)\))?$", re.M)
DUMP_NAME = re.compile(r"^tracesym_report_probe-\d{8}-\d{6}-\d+-\d+\.dmp$")
FAULT_AT = re.compile(r"^unhandled exception 0xc0000005 .* at 0x([0-9a-f]+)$", re.M)


def read_dump(name, folder, text):
    """(kind of dump the report names, its file's size, the dump read back),
    after checking that the report names the one file in the folder; None
    when it does not."""
    match = DUMP_LINE.search(text)
    files = os.listdir(folder)
    ok = (match is not None and files == [match.group(3)] and DUMP_NAME.match(files[0]) and
          match.group(2) == windows_path(os.path.join(folder, files[0])))
    check(name + ": the report names the one dump in the folder", ok, "%s: %s" % (files, text))
    if not ok:
        return None
    path = os.path.join(folder, files[0])
    return match.group(1), match.group(4), os.path.getsize(path), minidump_reader.read(path)


def check_dump(name, dump, text, with_memory):
    """The streams a post-mortem tool needs, the fault's thread and context, the
    program among the modules, and the faulting thread's stack as asked."""
    fault_at = FAULT_AT.search(text)
    exception = dump.exception()
    context = exception["context"]
    streams = {minidump_reader.THREAD_LIST, minidump_reader.MODULE_LIST,
               minidump_reader.EXCEPTION, minidump_reader.SYSTEM_INFO}
    check(name + ": threads, modules, exception and system streams",
          streams <= set(dump.streams), sorted(dump.streams))
    check(name + ": the exception as the report names it, in the faulting thread's context",
          fault_at is not None and exception["code"] == 0xC0000005 and
          exception["address"] == context["rip"] == int(fault_at.group(1), 16) and
          exception["thread"] in [thread for thread, _, _ in dump.threads()],
          "%s\n%s" % (exception, text))
    check(name + ": the program among the modules",
          any(module.endswith("\\" + PROBE) for _, _, module in dump.modules()),
          dump.modules())
    held = any(start <= context["rsp"] < start + size for start, size in dump.memory())
    check(name + ": the faulting thread's stack %s" % ("held" if with_memory else "left out"),
          held == with_memory, "%x in %s" % (context["rsp"], dump.memory()[:20]))


def crash_dumps(wine_run, folder):
    plain_code, _ = run_piped(wine_run, folder, "last-words", "printf", "crash", "plain")
    scratch = tempfile.mkdtemp(prefix="quarn-dumps-")
    try:
        dumps = os.path.join(scratch, "dümps Ελένη")
        os.mkdir(dumps)

        def run_case(name, *args, env=None, with_memory=True):
            code, text = run_piped(wine_run, folder, *args, env=env)
            check(name + ": the report, then the exit code as without a dump",
                  code == plain_code != 0 and
                  ("access_violation", "report_probe.cpp", LINES["access"]) in frames(text),
                  "%s, without %s: %s" % (code, plain_code, text))
            found = read_dump(name, dumps, text)
            if found:
                kind, note, size, dump = found
                check(name + ": its kind", kind == ("minidump" if with_memory else
                                                    "minidump without memory"), text)
                check_dump(name, dump, text, with_memory)
            for file in os.listdir(dumps):
                os.remove(os.path.join(dumps, file))
            return found

        found = run_case("dump by the call", "dump", windows_path(dumps), "0")
        whole_size = found[2] if found else 0
        # Only the environment names the folder; the call's folder beats it.
        env = dict(os.environ, QUARN_CRASH_DUMP=windows_path(dumps))
        run_case("dump by QUARN_CRASH_DUMP", "last-words", "printf", "crash", env=env)
        elsewhere = dict(os.environ, QUARN_CRASH_DUMP=windows_path(scratch))
        run_case("dump by the call, another folder in QUARN_CRASH_DUMP", "dump",
                 windows_path(dumps), "0", env=elsewhere)
        check("the call's folder beats QUARN_CRASH_DUMP's",
              os.listdir(scratch) == [os.path.basename(dumps)], os.listdir(scratch))

        # Half the whole dump: the stacks make most of it.
        cap = whole_size // 2
        found = run_case("dump over its cap", "dump", windows_path(dumps), str(cap),
                         with_memory=False)
        check("dump over its cap: written smaller, and the report says why",
              found is not None and found[1] ==
              "with it, it would pass the cap of %d bytes" % cap and found[2] <= cap, found)

        a_file = os.path.join(scratch, "a file")
        open(a_file, "wb").close()
        for name, target, cap, said in (
                ("no such folder", os.path.join(dumps, "none"), 0,
                 r"no minidump: could not create .*\(error 0x3\)"),
                ("a file for a folder", a_file, 0,
                 r"no minidump: could not create .*\(error 0x3\)"),
                ("a cap too small for any dump", dumps, 1,
                 r"no minidump: even without memory it would pass the cap of 1 bytes")):
            code, text = run_piped(wine_run, folder, "dump", windows_path(target), str(cap))
            check("dump into %s: the report, what it could not add, the exit code" % name,
                  code == plain_code and re.search("^" + said + "$", text, re.M) and
                  ("access_violation", "report_probe.cpp", LINES["access"]) in frames(text),
                  "%s, without %s: %s" % (code, plain_code, text))
            check("dump into %s: no file left" % name, os.listdir(dumps) == [], os.listdir(dumps))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    wine_run, folder = sys.argv[1], sys.argv[2]
    last_words(wine_run, folder)
    uncaught(wine_run, folder)
    nested(wine_run, folder)
    endings(wine_run, folder)
    crash_dumps(wine_run, folder)
    return CHECKS.summary()


if __name__ == "__main__":
    sys.exit(main())
