#!/usr/bin/env python3
"""Runs the probe under Wine and checks each frame it resolved in-process
against addr2line -f -C on the module's file: the same function, and where
addr2line knows the line, the same file and line.

Usage: compare_addr2line.py WINE_RUN PROBE ADDR2LINE
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import pe_file  # noqa: E402

wine_run, probe, addr2line = sys.argv[1:4]
prefix = os.environ.get("WINEPREFIX") or os.path.join(
    os.path.dirname(os.path.abspath(wine_run)), "..", "build", "wine-prefix")


def unix_path(path):
    drive, rest = path[:2].upper(), path[2:].replace("\\", "/")
    if drive == "Z:":
        return rest
    if drive == "C:":
        return os.path.join(prefix, "drive_c") + rest
    return None


def resolved_by_addr2line(path, offsets):
    base = pe_file.image_base(pe_file.read(path))
    addresses = ["0x%x" % (base + offset - 1) for offset in offsets]
    out = subprocess.run([addr2line, "-f", "-C", "-e", path] + addresses,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    answers = []
    for i in range(len(addresses)):
        function, where = out[2 * i], out[2 * i + 1].split(" (discriminator")[0]
        file, _, line = where.rpartition(":")
        answers.append((function, file, line))
    return answers


run = subprocess.run([wine_run, probe], capture_output=True, text=True,
                     cwd=os.path.dirname(probe))
if run.returncode != 0:
    sys.exit("probe failed (%d):\n%s%s" % (run.returncode, run.stdout, run.stderr))

groups, frames = {}, []
group = None
for line in run.stdout.splitlines():
    if line.startswith("# "):
        group = line[2:]
        groups[group] = 0
        continue
    module, offset, function, file, number = line.split("\t")
    frames.append((group, module, int(offset, 16), function, file, int(number)))

by_module = {}
for frame in frames:
    by_module.setdefault(frame[1], []).append(frame)

failures, compared = [], 0
for module, module_frames in by_module.items():
    path = unix_path(module)
    if path is None or not os.path.exists(path):
        continue
    answers = resolved_by_addr2line(path, [f[2] for f in module_frames])
    for frame, (function, file, line) in zip(module_frames, answers):
        group, _, offset, our_function, our_file, our_line = frame
        if function == "??":
            continue
        compared += 1
        groups[group] += 1
        expected = (function, file, line) if line not in ("?", "0") else (function,)
        ours = (our_function, our_file, str(our_line)) if len(expected) == 3 else (our_function,)
        if ours != expected:
            failures.append("%s+0x%x: in-process %s, addr2line %s"
                            % (os.path.basename(path), offset, ours, expected))

print("%d frames compared: %s" % (compared, groups))
for failure in failures:
    print(failure)
# The demo's pipeline and the relocated DLL give at least three frames each.
if failures or any(count < 3 for count in groups.values()):
    print(run.stdout)
    sys.exit(1)
