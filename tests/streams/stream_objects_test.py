#!/usr/bin/env python3
"""The standard stream objects in real processes under Wine: each case starts
stream_probe.exe with its standard handles on a terminal, in files or pipes,
or with none at all, and checks byte for byte what arrives on each.

Usage: stream_objects_test.py <wine-run> <bin-dir> [<probe>]
(the probe is stream_probe.exe unless named)
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from pty_run import run  # noqa: E402

WINE_RUN = BIN = PROBE = None

COUT_TEXT = "cout: Καλημέρα 世界 café\n"
BAD_LINE = b"bad: \xff\xfe \xed\xa0\x80 end\n"
# Each byte that cannot start a character, and each byte of the encoded
# surrogate, is one U+FFFD on the console.
BAD_LINE_SHOWN = "bad: \ufffd\ufffd \ufffd\ufffd\ufffd end\n"
CERR_TEXT = "cerr: Ωμέγα 日本 naïve\n"
CLOG_TEXT = "clog: Ελλάδα 中文 résumé\n"
MUCH_TEXT = "".join("line %d αβγ 中文 café ........................\n" % i for i in range(2000))


def text_mode(data):
    """What the run-time's standard streams, in text mode as always, make of
    data: LF becomes CR LF, every other byte passes unchanged."""
    return data.replace(b"\n", b"\r\n")


def report(cout, cin, cerr, clog, shared):
    return "cout %s\ncin %s\ncerr %s\nclog %s\ncerr and clog share %d\n" % (
        cout, cin, cerr, clog, shared)


ALL_CONSOLE = report("console", "console", "console", "console", 0)


class stream_objects(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def probe(self, *args, launcher=(), **handles):
        command = [WINE_RUN, *launcher, os.path.join(BIN, PROBE), *args]
        result = run(command, cwd=self.folder.name, timeout=60, **handles)
        self.assertFalse(result.timed_out, result.raw)
        self.assertEqual(result.unmet, [], result.raw)
        self.assertEqual(result.returncode, 0, result.raw)
        return result

    def read(self, name, mode="r"):
        with open(self.path(name), mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
            return f.read()

    def test_all_handles_a_console_show_utf8_text(self):
        result = self.probe("text", "report.txt")
        self.assertEqual(self.read("report.txt"), ALL_CONSOLE)
        self.assertEqual(result.screen, COUT_TEXT + BAD_LINE_SHOWN + CERR_TEXT + CLOG_TEXT)

    def test_stdout_in_a_pipe_gets_the_bytes_unchanged_while_stderr_stays_a_console(self):
        result = self.probe("text", "report.txt", stdout="pipe")
        self.assertEqual(self.read("report.txt"),
                         report("std::cout", "console", "console", "console", 0))
        self.assertEqual(result.outputs["stdout"], text_mode(COUT_TEXT.encode() + BAD_LINE))
        self.assertEqual(result.screen, CERR_TEXT + CLOG_TEXT)

    def test_stderr_in_a_file_is_shared_by_cerr_and_clog(self):
        result = self.probe("text", "report.txt", stderr=self.path("err.txt"))
        self.assertEqual(self.read("report.txt"),
                         report("console", "console", "std::cerr", "std::cerr", 1))
        self.assertEqual(self.read("err.txt", "rb"), text_mode((CERR_TEXT + CLOG_TEXT).encode()))
        self.assertEqual(result.screen, COUT_TEXT + BAD_LINE_SHOWN)

    def test_no_standard_handles_borrow_the_runtime_buffers(self):
        self.probe("all", "report.txt", launcher=[os.path.join(BIN, "no_std_handles.exe")])
        expected = report("std::cout", "std::cin", "std::cerr", "std::cerr", 1) + "cin read 0\n"
        self.assertEqual(self.read("report.txt"), expected)

    def test_ties_and_unload_flush_pending_text_in_order(self):
        # cerr's write flushes cout's "1" first; clog's "2" and "5" wait for
        # unload, where clog is flushed before cout's pending "4".
        result = self.probe("unflushed")
        self.assertEqual(result.screen, "13254")

    def test_a_sequence_cut_at_exit_shows_as_one_replacement(self):
        result = self.probe("cut")
        self.assertEqual(result.screen, "cut \ufffd")

    def test_typed_lines_reach_the_program_as_the_same_utf8(self):
        lines = ["Καλημέρα κόσμε", "日本語 café", "naïve"]
        # Each wait is for the program's prompt, which shows only if reading
        # cin flushed cout.
        script = [("> ", line + "\r") for line in lines] + [("> ", "\x1a\r")]
        result = self.probe("echo", script=script)
        shown = [line for line in result.screen.split("\n") if line.startswith("[")]
        self.assertEqual(shown, ["[%s] %s" % (line, line.encode().hex(" ")) for line in lines])
        self.assertTrue(result.screen.endswith("\nend\n"), result.screen)

    def test_lines_from_eight_threads_on_cout_arrive_once_and_whole(self):
        result = self.probe("threads", script=[("done\n", "")])
        expected = ["thread %d line %d αβγ 中文 café ...................." % (t, i)
                    for t in range(8) for i in range(400)]
        self.assertEqual(sorted(result.screen.split("\n")), sorted(expected + ["done", ""]))

    def test_much_unflushed_text_reaches_the_terminal_whole(self):
        result = self.probe("much")
        self.assertEqual(result.screen, MUCH_TEXT)

    def test_much_unflushed_text_reaches_a_file_whole(self):
        result = self.probe("much", stdout=self.path("out.txt"))
        self.assertEqual(self.read("out.txt", "rb"), text_mode(MUCH_TEXT.encode()))
        self.assertEqual(result.screen, "")


if __name__ == "__main__":
    WINE_RUN, BIN = sys.argv[1], sys.argv[2]
    PROBE = sys.argv[3] if len(sys.argv) > 3 else "stream_probe.exe"
    unittest.main(argv=sys.argv[:1], verbosity=2)
