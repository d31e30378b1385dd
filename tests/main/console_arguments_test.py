#!/usr/bin/env python3
"""The C program that prints its arguments with printf, ported by the port
header and the UTF-8 entry point, on a real console under Wine: Greek and
CJK arguments show as they were typed, with and without the manifest.

Without the port header its printf is the run-time's, which sends the UTF-8
bytes through the console's code page, with and without the manifest (the
console's stays 437): `Καλημέρα` shows as `ÎÎ±Î»Î·Î¼Î­ÏÎ±`.

Usage: console_arguments_test.py <wine-run> <bin-dir> <program.exe>...
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from pty_run import run  # noqa: E402

WINE_RUN = BIN = None
PROGRAMS = []
ARGUMENTS = ["Καλημέρα", "日本 한국어", "café"]


class ported_printf_on_a_console(unittest.TestCase):
    def test_arguments_show_as_passed(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                result = run([WINE_RUN, os.path.join(BIN, program), *ARGUMENTS], timeout=90)
                self.assertFalse(result.timed_out, result.raw)
                self.assertEqual(result.returncode, 0, result.raw)
                self.assertEqual(result.screen.splitlines()[1:], ARGUMENTS)


if __name__ == "__main__":
    WINE_RUN, BIN, PROGRAMS = sys.argv[1], sys.argv[2], sys.argv[3:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
