#!/usr/bin/env python3
"""zlib's unchanged minigzip, ported by quarn's link flags alone: each
program compresses a file with a Greek name in a CJK folder, given on its
command line, and decompresses it again; every name is checked from the Linux
side, where Wine keeps names in UTF-8, and the bytes against the original.

Usage: minigzip_test.py <wine-run> <bin-dir> <program.exe>...
"""

import os
import random
import subprocess
import sys
import tempfile
import unittest

WINE_RUN = BIN = None
PROGRAMS = []

FOLDER = "名前"
NAME = "αρχείο.txt"


def content():
    # Compressible text and random bytes, so that both kinds of block occur.
    generator = random.Random(19)
    text = "".join("γραμμή %d 中文 é\n" % i for i in range(3000)).encode()
    return text + bytes(generator.randrange(256) for _ in range(50000))


class minigzip_on_utf8_names(unittest.TestCase):
    def run_program(self, program, work, *args):
        with open(os.path.join(work, "output.txt"), "wb") as output:
            code = subprocess.run([WINE_RUN, os.path.join(BIN, program), *args], cwd=work,
                                  stdin=subprocess.DEVNULL, stdout=output,
                                  stderr=subprocess.STDOUT, timeout=120).returncode
        with open(os.path.join(work, "output.txt"), "rb") as output:
            return code, output.read().decode(errors="replace")

    def test_compresses_and_decompresses_a_greek_name_in_a_cjk_folder(self):
        original = content()
        for program in PROGRAMS:
            with self.subTest(program=program), tempfile.TemporaryDirectory(dir=".") as work:
                os.mkdir(os.path.join(work, FOLDER))
                plain = os.path.join(work, FOLDER, NAME)
                packed = plain + ".gz"
                with open(plain, "wb") as f:
                    f.write(original)

                code, output = self.run_program(program, work, FOLDER + "/" + NAME)
                self.assertEqual((code, output), (0, ""))
                self.assertEqual(os.listdir(os.path.join(work, FOLDER)), [NAME + ".gz"])
                with open(packed, "rb") as f:
                    compressed = f.read()
                self.assertEqual(compressed[:2], b"\x1f\x8b")
                self.assertLess(len(compressed), len(original))

                code, output = self.run_program(program, work, "-d", FOLDER + "/" + NAME + ".gz")
                self.assertEqual((code, output), (0, ""))
                self.assertEqual(os.listdir(os.path.join(work, FOLDER)), [NAME])
                with open(plain, "rb") as f:
                    self.assertEqual(f.read(), original)


if __name__ == "__main__":
    WINE_RUN, BIN, PROGRAMS = sys.argv[1], sys.argv[2], sys.argv[3:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
