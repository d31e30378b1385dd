#!/usr/bin/env python3
"""The Wine runner returns when the program ends, with its exit code, when the
caller reads the program's output through a pipe to its end, as
out=$(wine-run prog.exe 2>&1) does: on a fresh prefix with no server, on a
fresh prefix whose server is already up, after the server has gone, and where
the system refuses to turn address randomisation off. Each case runs the
program twice. The timeout only tells a hang from a slow start.

Each prefix (some 700 MB once Wine has filled it) lives under the system's
temporary folder and is removed after its case, whether it passed or not.

Usage: wine_run_test.py <wine-run> <runner_probe.exe> <wineserver>
"""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

WINE_RUN = PROBE = WINESERVER = None
HANG = 240


def refuse_personality():
    """Makes personality() fail with EPERM unless it only asks (0xffffffff),
    as some container profiles do: a seccomp filter on x86-64."""
    ld_abs, jeq, ret = 0x20, 0x15, 0x06
    personality, query, errno_eperm, allow = 135, 0xFFFFFFFF, 0x00050001, 0x7FFF0000
    program = [(ld_abs, 0, 0, 0), (jeq, 0, 3, personality), (ld_abs, 0, 0, 16),
               (jeq, 1, 0, query), (ret, 0, 0, errno_eperm), (ret, 0, 0, allow)]

    class sock_filter(ctypes.Structure):
        _fields_ = [("code", ctypes.c_uint16), ("jt", ctypes.c_uint8), ("jf", ctypes.c_uint8),
                    ("k", ctypes.c_uint32)]

    class sock_fprog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.POINTER(sock_filter))]

    filters = (sock_filter * len(program))(*[sock_filter(*f) for f in program])
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2
    if (libc.prctl(pr_set_no_new_privs, 1, 0, 0, 0) != 0
            or libc.prctl(pr_set_seccomp, seccomp_mode_filter,
                          ctypes.byref(sock_fprog(len(program), filters)), 0, 0) != 0):
        raise OSError(ctypes.get_errno(), "seccomp")


class runner_through_a_pipe(unittest.TestCase):
    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="quarn-prefix-")
        self.env = dict(os.environ, WINEPREFIX=self.prefix)
        # Cleanups run last first: the server goes before its prefix.
        self.addCleanup(shutil.rmtree, self.prefix, ignore_errors=True)
        self.addCleanup(self.stop_server)

    def stop_server(self):
        for option in ("-k", "-w"):
            subprocess.run([WINESERVER, option], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=HANG)

    def capture_twice(self, preexec_fn=None):
        for run in (1, 2):
            started = time.monotonic()
            try:
                result = subprocess.run([WINE_RUN, PROBE, "7"], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, timeout=HANG,
                                        preexec_fn=preexec_fn)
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

    def test_where_address_randomisation_stays_on(self):
        refused = subprocess.run(["setarch", "-R", "true"], preexec_fn=refuse_personality,
                                 stderr=subprocess.DEVNULL)
        self.assertNotEqual(refused.returncode, 0)
        self.capture_twice(preexec_fn=refuse_personality)


if __name__ == "__main__":
    WINE_RUN, PROBE, WINESERVER = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
