#!/usr/bin/env python3
"""The Wine runner returns when the program ends, with its exit code, when the
caller reads the program's output through a pipe to its end, as
out=$(wine-run prog.exe 2>&1) does: on a fresh prefix with no server, on a
fresh prefix whose server is already up, and after the server has gone. Each
case runs the program twice. The timeout only tells a hang from a slow start.

Usage: wine_run_test.py <wine-run> <runner_probe.exe> <wineserver> <work-dir>
"""

import os
import shutil
import subprocess
import sys
import time
import unittest

WINE_RUN = PROBE = WINESERVER = WORK = None
HANG = 240


class runner_through_a_pipe(unittest.TestCase):
    def setUp(self):
        self.prefix = os.path.join(WORK, "prefix-" + self._testMethodName)
        self.env = dict(os.environ, WINEPREFIX=self.prefix)
        self.stop_server()
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(self.prefix)
        self.addCleanup(self.stop_server)

    def stop_server(self):
        for option in ("-k", "-w"):
            subprocess.run([WINESERVER, option], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def capture_twice(self):
        for run in (1, 2):
            started = time.monotonic()
            try:
                result = subprocess.run([WINE_RUN, PROBE, "7"], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, timeout=HANG)
            except subprocess.TimeoutExpired:
                self.fail("run %d: the pipe was still open after %d s" % (run, HANG))
            print("%s, run %d: %.2f s" % (self._testMethodName, run, time.monotonic() - started))
            self.assertEqual(result.returncode, 7, result.stdout)
            self.assertEqual(result.stdout.replace(b"\r\n", b"\n"), b"to stdout\nto stderr\n")

    def test_fresh_prefix_without_a_server(self):
        self.capture_twice()

    def test_fresh_prefix_whose_server_is_up(self):
        subprocess.run([WINESERVER, "-p"], env=self.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.capture_twice()

    def test_after_the_server_has_gone(self):
        self.capture_twice()
        self.stop_server()
        self.capture_twice()


if __name__ == "__main__":
    WINE_RUN, PROBE, WINESERVER, WORK = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main(verbosity=2)
