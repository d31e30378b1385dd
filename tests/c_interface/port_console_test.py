#!/usr/bin/env python3
"""The C program that reads its standard input to the end, ported by the port
header, on a real console under Wine: a typed line arrives, Ctrl+Z ends the
input, feof(stdin) is then true and clearerr clears it.

Usage: port_console_test.py <wine-run> <program.exe>
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from pty_run import run  # noqa: E402

WINE_RUN = PROGRAM = None


class ported_stdin_on_a_console(unittest.TestCase):
    def test_ctrl_z_ends_the_input_and_feof_sees_it(self):
        result = run([WINE_RUN, PROGRAM], timeout=90,
                     script=[("> ", "Καλημέρα\r"), ("> ", "\x1a\r"), ("cleared", "")])
        self.assertFalse(result.timed_out, result.raw)
        self.assertEqual(result.unmet, [], result.raw)
        self.assertEqual(result.returncode, 0, result.raw)
        self.assertIn("line Καλημέρα\n", result.screen)
        self.assertIn("\nlines 1 feof 1 ferror 0\ncleared feof 0\n", result.screen)


if __name__ == "__main__":
    WINE_RUN, PROGRAM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
