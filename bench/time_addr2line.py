#!/usr/bin/env python3
"""Times one addr2line -f -C process on the addresses that quarn_bench_trace
wrote, and prints it against the in-process figure written beside them.

Usage: time_addr2line.py ADDR2LINE ADDRESSES_FILE...
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import pe_file  # noqa: E402

addr2line = sys.argv[1]
rows = []
for listing in sys.argv[2:]:
    lines = open(listing).read().split("\n")
    name, first_ms, warm_ms, module = lines[0], float(lines[1]), float(lines[2]), lines[3]
    addresses = [a for a in lines[4:] if a]
    path = module[2:].replace("\\", "/") if module[:2].upper() == "Z:" else module
    size = pe_file.sections(pe_file.read(path)).get(".debug_info", (0, 0))[1]
    times = []
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run([addr2line, "-f", "-C", "-e", path] + addresses, check=True,
                       stdout=subprocess.DEVNULL)
        times.append(1000 * (time.perf_counter() - start))
    one = statistics.median(times)
    rows.append([name, "%.1f MB" % (size / 1e6), str(len(addresses)), "%.1f ms" % one,
                 "%.1f ms" % first_ms, "%.3f ms" % warm_ms,
                 "%.0f" % (one / warm_ms if warm_ms else 0)])

header = ["program", ".debug_info", "addresses", "one addr2line process (median of 5)",
          "in-process, first frame", "in-process, warm", "addr2line / warm"]
widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
print("addr2line on the same addresses, one process for all of them, on the Linux side:\n")
for r in [header, ["-" * w for w in widths]] + rows:
    print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
print()
