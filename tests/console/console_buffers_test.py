#!/usr/bin/env python3
"""The Windows console buffers on a real console: console_probe.exe runs
under Wine with its standard handles on a terminal.

Usage: console_buffers_test.py <wine-run> <bin-dir>
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from pty_run import run  # noqa: E402

WINE_RUN = BIN = None

GREEK = "Καλημέρα κόσμε, ελληνικά γράμματα\n"
CJK = "日本語の文字と中文字符\n"
ACCENTED = "café crème, naïve façade, Ærø, Łódź\n"


class console_buffers(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def probe(self, *args, script=()):
        result = run([WINE_RUN, os.path.join(BIN, "console_probe.exe"), *args],
                     script=script, timeout=60, cwd=self.folder.name)
        self.assertFalse(result.timed_out, result.raw)
        self.assertEqual(result.unmet, [], result.raw)
        self.assertEqual(result.returncode, 0, result.raw)
        return result

    def test_utf8_written_shows_as_the_same_text(self):
        result = self.probe("write")
        lines = "".join("%d %s" % (i, ACCENTED) for i in range(40))
        expected = GREEK + CJK + lines + "still open\n"
        self.assertEqual(result.screen, expected)

    def test_typed_text_arrives_as_utf8_lines_ending_in_a_line_feed(self):
        # The long line takes more than one console read.
        long_line = "".join("%04d αβγ " % i for i in range(150))
        lines = ["Καλημέρα κόσμε", "日本語 中文", "café naïve", "", long_line]
        script = [("> ", line + "\r") for line in lines] + [("> ", "\x1a\r")]
        result = self.probe("read", "typed.txt", script=script)
        with open(os.path.join(self.folder.name, "typed.txt"), encoding="ascii") as f:
            received = f.read().splitlines()
        self.assertEqual(received, ["[%s]" % (line + "\n").encode().hex(" ") for line in lines])
        self.assertTrue(result.screen.endswith("\nend\n"), result.screen)


if __name__ == "__main__":
    WINE_RUN, BIN = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
