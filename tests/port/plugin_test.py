#!/usr/bin/env python3
"""A plugin DLL built with the port header, in a host that has neither quarn
nor a manifest: the host checks the names the plugin made with W calls, and
this test checks them again from the Linux side, where Wine keeps names in
UTF-8.

Usage: plugin_test.py <wine-run> <host.exe>
"""

import os
import subprocess
import sys
import tempfile
import unittest

WINE_RUN = HOST = None


class plugin_in_a_foreign_host(unittest.TestCase):
    def test_the_plugin_makes_files_under_their_utf8_names(self):
        with tempfile.TemporaryDirectory() as work:
            result = subprocess.run([WINE_RUN, HOST], cwd=work, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
            self.assertEqual(os.listdir(work), ["文件夹"])
            self.assertEqual(sorted(os.listdir(os.path.join(work, "文件夹"))),
                             ["αρχείο.txt", "移動_μετακίνηση.txt"])
            with open(os.path.join(work, "文件夹", "移動_μετακίνηση.txt"), "rb") as f:
                self.assertEqual(f.read(), b"text")


if __name__ == "__main__":
    WINE_RUN, HOST = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
