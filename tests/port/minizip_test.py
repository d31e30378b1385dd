#!/usr/bin/env python3
"""zlib's unchanged minizip and miniunz, ported by the port header and the
UTF-8 entry point, without the manifest: minizip packs a Greek name in a CJK
folder and a CJK name into an archive with a Cyrillic name, miniunz unpacks it
into a Greek folder. Names, bytes and dates are checked from the Linux side,
where Wine keeps names in UTF-8; the archive's names are UTF-8 too.

Usage: minizip_test.py <wine-run> <minizip.exe> <miniunz.exe>
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

WINE_RUN = MINIZIP = MINIUNZ = None

FILES = {"名前/αρχείο.txt": "γραμμή 中文 é\n" * 200, "文書_κείμενο.txt": "δεύτερο 二\n"}
ARCHIVE = "архив.zip"
TARGET = "προορισμός"
# An even second, as the archive's dates have them.
DATE = time.mktime((2021, 3, 14, 15, 9, 26, 0, 0, -1))


class minizip_on_utf8_names(unittest.TestCase):
    def run_program(self, work, program, *args):
        result = subprocess.run([WINE_RUN, program, *args], cwd=work, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
        return result.stdout.decode(errors="replace")

    def test_packs_and_unpacks_greek_and_cjk_names(self):
        with tempfile.TemporaryDirectory() as work:
            for name, text in FILES.items():
                path = os.path.join(work, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                os.utime(path, (DATE, DATE))

            self.run_program(work, MINIZIP, "-o", "-9", ARCHIVE, *FILES)
            with zipfile.ZipFile(os.path.join(work, ARCHIVE)) as archive:
                entries = archive.infolist()
                # Without the UTF-8 flag, zipfile reads names as code page 437.
                names = [entry.filename.encode("cp437").decode() for entry in entries]
                self.assertEqual(names, list(FILES))
                for entry in entries:
                    self.assertEqual(entry.date_time, time.localtime(DATE)[:6])

            os.mkdir(os.path.join(work, TARGET))
            self.run_program(work, MINIUNZ, "-x", "-o", ARCHIVE, "-d", TARGET)
            self.assertEqual(sorted(os.listdir(os.path.join(work, TARGET))),
                             ["名前", "文書_κείμενο.txt"])
            for name, text in FILES.items():
                path = os.path.join(work, TARGET, name)
                with open(path, encoding="utf-8") as f:
                    self.assertEqual(f.read(), text)
                self.assertEqual(os.stat(path).st_mtime, DATE)


if __name__ == "__main__":
    WINE_RUN, MINIZIP, MINIUNZ = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
