#!/usr/bin/env python3
"""The library's C stdio in real processes under Wine: each case starts
stdio_probe.exe with its standard handles on a terminal, in files or pipes,
and checks what the terminal shows or, redirected, that the bytes are those
of the same calls made straight to the run-time.

Usage: stdio_console_test.py <wine-run> <bin-dir> [<probe>]
(the probe is stdio_probe.exe unless named)
"""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from pty_run import run, uses_ucrt  # noqa: E402

WINE_RUN = BIN = PROBE = None

LONG_TEXT = "".join("long %d αβγ 中文 été\n" % i for i in range(50))
# What write_all sends to stdout, as a console shows it: each byte that is
# not UTF-8 is one U+FFFD.
STDOUT_TEXT = (
    "printf: Καλημέρα 42  3.14 % x|\n"
    "puts: 漢字 かな 한국어\n"
    "fputs: café naïve Ørsted\n"
    "fwrite: \ufffd\ufffd bad, Łóź ok\n"
    "fc:中\n"
    "abc\n"
    "split: é\n" + LONG_TEXT + "x"
)
STDERR_TEXT = "y stderr: Ωμέγα 日本\n"
FLUSHED_TEXT = "qr\n"


class stdio_on_a_console(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def path(self, name):
        return os.path.join(self.folder, name)

    def probe(self, *args, **handles):
        command = [WINE_RUN, os.path.join(BIN, PROBE), *args]
        result = run(command, cwd=self.folder, timeout=90, **handles)
        self.assertFalse(result.timed_out, result.raw)
        self.assertEqual(result.unmet, [], result.raw)
        self.assertEqual(result.returncode, 0, result.raw)
        return result

    def read(self, name, mode="rb"):
        with open(self.path(name), mode) as f:
            return f.read()

    def test_every_output_call_shows_its_text_in_order_and_whole(self):
        # Also: "a" by printf, "b" by cout, "c" by printf show as abc; an é
        # split between fputs and cout shows once; stderr output comes after
        # cout's pending "x", as cerr's would; fflush(NULL) delivers cout's
        # pending "q" too.
        result = self.probe("write", "report.txt")
        self.assertEqual(result.screen, STDOUT_TEXT + STDERR_TEXT + FLUSHED_TEXT)
        # The values the run-time returns for the same calls, redirected.
        self.probe("reference", "reference.txt", stdout="pipe", stderr="pipe")
        self.assertEqual(self.read("report.txt"), self.read("reference.txt"))

    def test_a_c_program_writes_and_reads_utf8_on_a_console(self):
        command = [WINE_RUN, os.path.join(BIN, "stdio_probe_c.exe"), "café"]
        result = run(command, cwd=self.folder, timeout=90, script=[("type> ", "ĉu vi\r")])
        self.assertFalse(result.timed_out, result.raw)
        self.assertEqual(result.returncode, 0, result.raw)
        self.assertEqual(result.screen, "argument: café\nputs: 漢字 かな\nstderr: Ωμέγα\n"
                                        "type> ĉu vi\ntyped: ĉu vi\npending: été")

    def test_redirected_output_is_the_runtimes_byte_for_byte(self):
        for kind in ("pipe", "file"):
            with self.subTest(kind):
                streams = {}
                for mode in ("write", "reference"):
                    if kind == "pipe":
                        result = self.probe(mode, mode + ".txt", stdout="pipe", stderr="pipe")
                        streams[mode] = (result.outputs["stdout"], result.outputs["stderr"])
                    else:
                        result = self.probe(mode, mode + ".txt", stdout=self.path("out"),
                                            stderr=self.path("err"))
                        streams[mode] = (self.read("out"), self.read("err"))
                    self.assertEqual(result.screen, "")
                self.assertEqual(streams["write"], streams["reference"])
                self.assertEqual(self.read("write.txt"), self.read("reference.txt"))
                # Bytes that are not UTF-8 pass unchanged; LF becomes CR LF.
                self.assertIn(b"fwrite: \xff\xfe bad", streams["write"][0])
                self.assertTrue(
                    streams["write"][0].startswith("printf: Καλημέρα 42  3.14 % x|\r\n".encode()))

    def test_typed_lines_arrive_in_order_and_whole_whichever_call_reads_them(self):
        lines = ["Καλημέρα κόσμε", "日本語 café", "naïve ü", "Ωμέγα", "ĉu vi", "hello", "αβγ"]
        script = [("%d> " % (i + 1), line + "\r") for i, line in enumerate(lines)]
        script += [("eof> ", "\x1a\r"), ("8> ", "après\r")]
        screen = self.probe("read", script=script).screen

        def shown(how):
            match = re.search(r"^%s \[(.*)\]((?: [0-9a-f]{2})*)$" % re.escape(how), screen, re.M)
            self.assertIsNotNone(match, how + " in " + screen)
            return match.group(1), bytes.fromhex(match.group(2))

        self.assertEqual(shown("fgets"), (lines[0], (lines[0] + "\n").encode()))
        self.assertEqual(shown("getline"), (lines[1], lines[1].encode()))
        # fgets with room for 4 bytes: the pieces, joined, are the line.
        pieces = shown("fgets by 4")[1]
        self.assertEqual(pieces.replace(b"(", b"").replace(b")", b""), (lines[2] + "\n").encode())
        self.assertEqual(pieces[:5], b"(na\xc3\xaf")
        # The prompt went to cout, unflushed: reading stdin flushed it.
        self.assertEqual(shown("cout prompt, fgets"), (lines[3], (lines[3] + "\n").encode()))
        self.assertEqual(shown("getchar"), (lines[4], lines[4].encode()))
        self.assertEqual(shown("ungetc 104 Q"), ("Qello", b"Qello\n"))
        self.assertEqual(shown("fread 7"), (lines[6], (lines[6] + "\n").encode()))
        # quarn's end-of-file flag is msvcrt's own too, so the run-time's
        # feof sees it; the UCRT's FILE is opaque, and its feof does not.
        run_time_feof = 0 if uses_ucrt(os.path.join(BIN, PROBE)) else 1
        at_end = ("\nfgets at end: null 1 feof 1 ferror 0 std::feof %d\ncleared: feof 0\n"
                  % run_time_feof)
        self.assertIn(at_end, screen)
        self.assertEqual(shown("fgets after end"), ("après", "après\n".encode()))

    def test_lines_from_several_threads_arrive_whole(self):
        lines = self.probe("threads").screen.splitlines()
        expected = ["thread %d line %02d %s .........................."
                    % (t, i, "αβγ 中文" if i % 2 == 0 else "éèê 日")
                    for t in range(4) for i in range(40)]
        self.assertEqual(sorted(lines), sorted(expected))

    def test_stdout_and_stderr_from_two_threads_arrive_once_and_whole(self):
        lines = self.probe("two-streams", script=[("done\n", "")]).screen.split("\n")
        expected = ["%s %03d αβγ 中文 ...................." % (name, i)
                    for name in ("stdout", "stderr") for i in range(500)]
        self.assertEqual(sorted(lines), sorted(expected + ["done", ""]))

    def test_threads_reading_at_once_share_the_typed_lines(self):
        # Which thread gets which line, and where cin's readers split one
        # (a character's bytes too), is open; every byte arrives once, and
        # every reading call ends at a line's end.
        lines = ["%02d αβγ 中文 %s" % (i, "x" * (i % 7)) for i in range(20)]
        self.probe("read-threads", "report.txt",
                   script=[("ready> ", "".join(line + "\r" for line in lines))])
        pieces = self.read("report.txt").split(b"\n")[:-1]
        self.assertEqual(len(pieces), 20)
        self.assertEqual(sorted(b"".join(pieces)), sorted("".join(lines).encode()))

    def test_ctrl_c_kept_by_a_handler_does_not_end_the_input(self):
        # Wine's console host drops keys that arrive while it handles Ctrl+C;
        # once done it moves the cursor on past the line (4 columns here),
        # and only then is the next line typed. Windows drops the text typed
        # before Ctrl+C; Wine hands it to the next read with its first unit
        # made 0.
        script = []
        for prompt, line in (("1> ", "first line"), ("2> ", "second line")):
            script += [(prompt, "abc"), ("abc", "\x03"), ("    ", line + "\r")]
        screen = self.probe("ctrl-c", script=script).screen
        for how, line in (("getline", b"first line"), ("fgets", b"second line\n")):
            match = re.search(r"^%s (\d):((?: [0-9a-f]{2})*)$" % how, screen, re.M)
            self.assertIsNotNone(match, screen)
            self.assertEqual(match.group(1), "1", screen)
            read = bytes.fromhex(match.group(2))
            self.assertTrue(read.endswith(line), read)
            self.assertIn(read[:-len(line)], (b"", b"abc", b"\0bc"))

    def test_setvbuf_modes_are_followed_on_a_console(self):
        # <n> is written straight to the console: text held by the mode
        # shows after it, text delivered before.
        result = self.probe("setvbuf", "report.txt")
        self.assertEqual(result.screen,
                         "<1>line: held until here\n<2>flushed<3>\n"
                         "<4>full: short\nuntil 16 bytes|<5>cout flushes<6>\n"
                         "none: at once<7>\nstill at once<8>\n"
                         "<9>\nstderr: held to the end\n")
        self.assertEqual(self.read("report.txt", "r"), "0\n0\n0\n1\n0\n")

    def test_freopen_is_followed_and_a_failed_console_write_is_reported(self):
        result = self.probe("reopen", "report.txt")
        self.assertEqual(result.screen, "console: αβγ\nconsole again: 中文\n")
        self.assertEqual(self.read("reopened.txt"), "file: αβγ 1\r\n".encode())
        # printf's byte counts; the null device, which took over the console
        # handle's value, took its text without an error; the closed handle
        # failed with the run-time's -1, error flag and EBADF.
        self.assertEqual(self.read("report.txt", "r"), "16\n15\n13 0\n0\n-1 1 1\n0\n")

    def test_a_console_put_behind_redirected_stdout_is_found(self):
        result = self.probe("onto-console", stdout="pipe")
        self.assertEqual(result.outputs["stdout"], "pipe: αβγ\r\n".encode())
        self.assertEqual(result.screen, "dup2: Ελλάδα 2\nfreopen: 中文 é\ncut \ufffd")


if __name__ == "__main__":
    WINE_RUN, BIN = sys.argv[1], sys.argv[2]
    PROBE = sys.argv[3] if len(sys.argv) > 3 else "stdio_probe.exe"
    unittest.main(argv=sys.argv[:1], verbosity=2)
