#!/usr/bin/env python3
"""Follows the README of an unpacked archive as a new user does: writes its
first program and its CMakeLists.txt where the README names them, runs each
of its shell recipes that builds and runs that program, with <dir> the
unpacked folder, and checks that the program's trace shows the file and line
of its throw. Usage: follow_readme.py <unpacked-folder>"""

import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)[ \t]*(\S*)\n(.*?)^```", re.S | re.M)
TRACE = re.compile(r"^#\d+ open_settings.* at \S*main\.cpp:\d+$", re.M)


def follow(unpacked, work):
    with open(os.path.join(unpacked, "README.md"), encoding="utf-8") as f:
        blocks = FENCE.findall(f.read())
    os.makedirs(os.path.join(work, "app"))
    files = {"app/CMakeLists.txt": [b for kind, _, b in blocks if kind == "cmake"]}
    files.update((name, [b]) for kind, name, b in blocks if kind == "cpp" and name)
    for name, texts in files.items():
        if len(texts) != 1:
            return "the README shows %d texts of %s" % (len(texts), name)
        with open(os.path.join(work, name), "w", encoding="utf-8") as out:
            out.write(texts[0])
    recipes = [b for kind, _, b in blocks if kind == "sh" and "app.exe" in b]
    if len(recipes) < 2:
        return "the README has %d recipes that build and run app.exe" % len(recipes)
    for recipe in recipes:
        script = "set -e\n" + recipe.replace("<dir>", unpacked)
        run = subprocess.run(["bash", "-c", script], cwd=work, capture_output=True, text=True)
        said = run.stdout + run.stderr
        if run.returncode != 0 or not TRACE.search(said) or "καλημέρα" not in said:
            return "the recipe\n%s\ngave (%d):\n%s" % (recipe, run.returncode, said)
    return None


def main():
    with tempfile.TemporaryDirectory() as work:
        fault = follow(os.path.abspath(sys.argv[1]), work)
    if fault:
        print(fault, file=sys.stderr)
    return 1 if fault else 0


if __name__ == "__main__":
    sys.exit(main())
