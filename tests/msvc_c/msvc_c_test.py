#!/usr/bin/env python3
"""MSVC-style programs on the UCRT quarn DLLs, each run under Wine in a
scratch folder of the system's temporary folder; what they leave there is
checked from the Linux side, where Wine keeps names in UTF-8.

Usage: msvc_c_test.py <wine-run> <bin-dir> <source-dir> [unittest options]
"""

import ntpath
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from pty_run import run  # noqa: E402

WINE_RUN = BIN = SOURCE = None


def run_program(name, work, *args):
    done = subprocess.run([WINE_RUN, os.path.join(BIN, name + ".exe"), *args], cwd=work,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    # Text-mode streams end their lines with CR LF.
    return (done.returncode, done.stdout.decode(errors="replace").replace("\r\n", "\n"),
            done.stderr.decode(errors="replace").replace("\r\n", "\n"))


def line_of(source, text):
    with open(os.path.join(SOURCE, source), encoding="utf-8") as f:
        lines = [number for number, line in enumerate(f, 1) if text in line]
    assert len(lines) == 1, (text, lines)
    return lines[0]


class msvc_c_interface(unittest.TestCase):
    def test_own_stdio_descriptors_errno_and_listing(self):
        with tempfile.TemporaryDirectory() as work:
            code, out, err = run_program("msvc_c_interface", work)
            self.assertEqual((code, out, err), (0, "passed\n", ""))
            folder = os.path.join(work, "φάκελος_文件夹")
            self.assertEqual(sorted(os.listdir(folder)), ["αρχείο_文件.txt", "δ_二.bin"])
            with open(os.path.join(folder, "αρχείο_文件.txt"), "rb") as f:
                self.assertEqual(f.read(), "Καλημέρα 世界\n".encode())
            with open(os.path.join(folder, "δ_二.bin"), "rb") as f:
                self.assertEqual(f.read(), b"abc")

    def test_greek_and_cjk_reach_the_console(self):
        with tempfile.TemporaryDirectory() as work:
            result = run([WINE_RUN, os.path.join(BIN, "msvc_c_interface.exe"), "console"],
                         cwd=work, timeout=90, script=[("τέλος 終", "")])
        self.assertFalse(result.timed_out, result.raw)
        self.assertEqual(result.unmet, [], result.raw)
        self.assertEqual(result.returncode, 0, result.raw)
        self.assertIn("Ελληνικά 漢字 かな 42\nτέλος 終\n", result.screen)


class msvc_port(unittest.TestCase):
    def test_the_run_times_names_take_utf8(self):
        with tempfile.TemporaryDirectory() as work:
            code, out, err = run_program("msvc_port", work)
            self.assertEqual((code, out, err), (0, "passed\n", ""))
            self.assertEqual(os.listdir(work), ["αφήνω_留下.txt"])
            with open(os.path.join(work, "αφήνω_留下.txt"), "rb") as f:
                self.assertEqual(f.read(), "μένει\n".encode())


class msvc_main_arguments(unittest.TestCase):
    def test_main_gets_utf8_arguments_and_environment(self):
        arguments = ["Ελληνικά", "漢字 かな", "😀", ""]
        # Wine takes no variable with a name outside ASCII from Linux.
        environment = dict(os.environ, QUARN_MSVC_VALUE="τιμή 値 😀")
        with tempfile.TemporaryDirectory() as work:
            done = subprocess.run(
                [WINE_RUN, os.path.join(BIN, "msvc_main_arguments.exe"), *arguments], cwd=work,
                env=environment, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout.decode().replace("\r\n", "\n"),
                         "argument [Ελληνικά]\nargument [漢字 かな]\nargument [😀]\nargument []\n"
                         "variable QUARN_MSVC_VALUE=τιμή 値 😀\ncount 5\n")


class msvc_throw_traces(unittest.TestCase):
    def test_a_throw_is_traced_to_its_file_and_line(self):
        throw = line_of("throw_traces.cpp", "throw failure{code};")
        with tempfile.TemporaryDirectory() as work:
            code, out, err = run_program("msvc_throw_traces", work)
        self.assertEqual((code, err), (0, ""), out)
        self.assertTrue(out.endswith("passed\n"), out)
        self.assertTrue(out.startswith("thrown:\n#0 "), out)
        # The throw's frame, then the function that called it, each with the
        # line of its call.
        frames = re.findall(r"^#\d+ (.+?) at (\S+):(\d+)(?: \[inlined\])?$", out, re.M)
        names = [(function, ntpath.basename(file), int(line)) for function, file, line in frames]
        call = line_of("throw_traces.cpp", "throw_failure(1);")
        self.assertIn(("`anonymous namespace'::throw_failure", "throw_traces.cpp", throw), names)
        self.assertIn(("`anonymous namespace'::a_throw_has_its_trace", "throw_traces.cpp", call),
                      names)


if __name__ == "__main__":
    WINE_RUN, BIN, SOURCE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
