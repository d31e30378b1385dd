#!/usr/bin/env python3
"""Start-up and exit of small Windows programs under Wine, stock against
ported: wall time, CPU time and peak memory of each process, from its start
by the kernel to its exit. The Wine process is started by GNU time, which
reports its peak resident memory: a process started straight from this
script would count this script's memory, which is larger than the stock
program's, as its peak. The wall and CPU times are those of time and the
Wine process together, time's own share being the same for every program.

Usage: startup_bench.py --bin DIR --wine-run SCRIPT [--pairs N] [--smoke]
                        [--samples FILE] [--toolchain-dll DLL]...

DIR holds the programs built from startup_program.c/.cpp with the DLLs
beside them. The two programs of a row take turns at going first, pair by
pair, and every row's pair is run before the next pair of any row, so that
a change in the machine's load falls on all of them alike. With --samples
the per-pair figures pool with those of the earlier runs kept in FILE, as
the other benchmark programs' do. --toolchain-dll names a MinGW run-time
DLL as the toolchain ships it, for one more row: the ported program with
those instead of the build's stripped copies. --smoke runs every row once
and checks what the programs print.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

PROGRAM = "quarn_bench_startup_"
LINE = b"a line of text"


def median(values):
    values = sorted(values)
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2


def quantile(values, share):
    values = sorted(values)
    at = share * (len(values) - 1)
    below = int(at)
    above = min(below + 1, len(values) - 1)
    return values[below] + (at - below) * (values[above] - values[below])


class RunStore:
    """The per-pair figures of earlier runs, one line per figure in the order
    measured: the median of the runs' medians, and the interquartile range of
    all their figures pooled, the spread a single run's figure has."""

    def __init__(self, path):
        self.path = path
        self.earlier = {}
        self.next_id = 0
        if path and os.path.exists(path):
            with open(path) as kept:
                for line in kept:
                    fields = line.split()
                    if fields:
                        self.earlier.setdefault(int(fields[0]), []).append(
                            [float(v) for v in fields[1:]])

    def record(self, values):
        runs = self.earlier.get(self.next_id, []) + [values]
        if self.path:
            with open(self.path, "a") as kept:
                kept.write(" ".join([str(self.next_id)] + [repr(v) for v in values]) + "\n")
        self.next_id += 1
        pooled = [v for run in runs for v in run]
        return (median([median(run) for run in runs]), quantile(pooled, 0.25),
                quantile(pooled, 0.75))


class Launcher:
    """Starts a program under Wine as scripts/wine-run does, without the
    shell and the server check that wine-run adds to every start."""

    def __init__(self, wine_run):
        scripts = os.path.dirname(os.path.abspath(wine_run))
        paths = subprocess.run(
            ["sh", "-c", '. "$0/toolchain-paths" && printf %s "$QUARN_WINE_DIR"', scripts],
            capture_output=True, text=True, check=True).stdout
        self.wine_run = wine_run
        self.peak_file = tempfile.NamedTemporaryFile(prefix="quarn-startup-peak-")
        self.command = [os.path.join(paths, "wine64")]
        setarch = shutil.which("setarch")
        if setarch and subprocess.run([setarch, "-R", "true"]).returncode == 0:
            self.command = [setarch, "-R"] + self.command
        self.command = ["/usr/bin/time", "-f", "%M", "-o", self.peak_file.name] + self.command
        self.env = dict(os.environ)
        self.env.setdefault("WINEPREFIX", os.path.join(scripts, "..", "build", "wine-prefix"))
        self.env["WINEDEBUG"] = "-all"
        self.env["WINEDLLOVERRIDES"] = "winedbg.exe=d"

    def check(self, program, expected):
        """Runs the program once through wine-run, which also brings the
        server up, and checks its exit and what it printed."""
        done = subprocess.run([self.wine_run, program], capture_output=True,
                              stdin=subprocess.DEVNULL)
        if done.returncode != 0 or done.stdout.strip() != expected:
            sys.exit("%s: exit %d, printed %r" % (program, done.returncode, done.stdout))

    def measure(self, program):
        """Wall seconds, CPU seconds and peak resident bytes of one run, with
        standard output on the null device."""
        actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
        args = self.command + [program]
        start = time.perf_counter()
        pid = os.posix_spawn(args[0], args, self.env, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("%s: exit %d" % (program, os.waitstatus_to_exitcode(status)))
        with open(self.peak_file.name) as peak:
            peak_kib = int(peak.read().split()[-1])
        return wall, usage.ru_utime + usage.ru_stime, peak_kib * 1024


def runtime_of(program):
    with open(program, "rb") as image:
        data = image.read().lower()
    return "UCRT" if b"api-ms-win-crt-" in data or b"ucrtbase" in data else "msvcrt"


def table(header, rows):
    widths = [max(len(row[i]) for row in [header] + rows) for i in range(len(header))]
    lines = ["| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |"
             for row in [header] + rows]
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines) + "\n"


def ratio_text(figure):
    return "%.3fx (%.3f–%.3f)" % figure


def ms_text(figure):
    return "%+.1f ms (%+.1f to %+.1f)" % tuple(1000 * v for v in figure)


def mib_text(figure):
    return "%+.2f MiB (%+.2f to %+.2f)" % tuple(v / 2**20 for v in figure)


def verdict(low, high, limit):
    return "met" if high <= limit else "MISSED" if low > limit else "within noise"


def start_target(wall_ratio, wall_extra, ratio_limit, ms_limit):
    """Met when the ratio or the extra time keeps under its limit, whichever
    is the looser."""
    if ms_limit is None:
        return "%s (≤ %.2fx)" % (verdict(wall_ratio[1], wall_ratio[2], ratio_limit), ratio_limit)
    by_ratio = verdict(wall_ratio[1], wall_ratio[2], ratio_limit)
    by_ms = verdict(wall_extra[1], wall_extra[2], ms_limit)
    order = ["met", "within noise", "MISSED"]
    best = min(by_ratio, by_ms, key=order.index)
    return "%s (≤ %.2fx or ≤ +%.0f ms)" % (best, ratio_limit, 1000 * ms_limit)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--pairs", type=int, default=21)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--samples")
    parser.add_argument("--toolchain-dll", action="append", default=[])
    opts = parser.parse_args()
    pairs = 1 if opts.smoke else opts.pairs
    store = RunStore(opts.samples)
    launcher = Launcher(opts.wine_run)

    def program(name):
        return os.path.join(opts.bin, PROGRAM + name + ".exe")

    for name, expected in [("c_nothing", b""), ("c_nothing_ported", b""),
                           ("c_line", LINE), ("c_line_ported", LINE),
                           ("cpp_nothing", b""), ("cpp_nothing_ported", b""),
                           ("cpp_line", LINE), ("cpp_line_ported", LINE)]:
        launcher.check(program(name), expected)

    scratch = tempfile.mkdtemp(prefix="quarn-startup-")
    try:
        rows = [  # (what, stock, ported, ratio limit, extra-time limit)
            ("C, does nothing", "c_nothing", "c_nothing_ported", 1.05, 0.002),
            ("C, prints one line", "c_line", "c_line_ported", 1.05, 0.002),
            ("C++, does nothing", "cpp_nothing", "cpp_nothing_ported", 1.10, None),
            ("C++, prints one line (nio::cout / std::cout)", "cpp_line", "cpp_line_ported",
             1.10, None),
        ]
        loads = [  # (what, program), each against the stock C program that does nothing
            ("+ libwinpthread-1.dll", program("c_loads_winpthread")),
            ("+ libgcc_s_seh-1.dll (and the one above)", program("c_loads_libgcc")),
            ("+ libstdc++-6.dll (and the two above)", program("c_loads_libstdcxx")),
            ("+ quarn_narrowio.dll, the port header and narrowio_main (the ported program)",
             program("c_nothing_ported")),
        ]
        if opts.toolchain_dll:
            ported = [os.path.join(opts.bin, "quarn_narrowio.dll"), program("c_nothing_ported")]
            for dll in opts.toolchain_dll + ported:
                shutil.copy(dll, scratch)
            loads.append(("the same with the run-time DLLs as the toolchain ships them",
                          os.path.join(scratch, os.path.basename(program("c_nothing_ported")))))
        contests = [(program(stock), program(ported)) for _, stock, ported, _, _ in rows]
        contests += [(program("c_nothing"), ported) for _, ported in loads]
        figures = [[] for _ in contests]
        for turn in range(pairs):
            for contest, (stock, ported) in zip(figures, contests):
                if turn % 2 == 0:
                    s, p = launcher.measure(stock), launcher.measure(ported)
                else:
                    p, s = launcher.measure(ported), launcher.measure(stock)
                contest.append((s, p))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    summaries = []
    for contest in figures:
        summaries.append({
            "wall": store.record([p[0] / s[0] for s, p in contest]),
            "wall_extra": store.record([p[0] - s[0] for s, p in contest]),
            "cpu": store.record([p[1] / s[1] if s[1] else 1.0 for s, p in contest]),
            "cpu_extra": store.record([p[1] - s[1] for s, p in contest]),
            "peak_stock": store.record([float(s[2]) for s, p in contest]),
            "peak_extra": store.record([float(p[2] - s[2]) for s, p in contest]),
        })

    out = []
    out.append("### 10. Start-up and exit of a program, stock against ported (%s)\n"
               % runtime_of(program("c_nothing")))
    out.append("Small programs started under Wine with standard output on the null device, "
               "from the start of the Wine process to its exit: the ported build against the "
               "stock one. Ported means the port header and quarn::narrowio_main for C, the "
               "same and nio::cout for C++. Wall and CPU time as a multiple of the stock "
               "program's, wall time also as the time added, and the peak resident memory "
               "added, each the median of %d pairs that take turns at going first, with the "
               "interquartile range. The stock program that does nothing peaks at %.1f MiB.\n"
               % (pairs, summaries[0]["peak_stock"][0] / 2**20))
    results = []
    for (what, _, _, ratio_limit, ms_limit), s in zip(rows, summaries):
        peak_target = ""
        if ms_limit is not None:
            peak_target = "%s (≤ +2 MiB)" % verdict(s["peak_extra"][1], s["peak_extra"][2], 2**21)
        results.append([what, ratio_text(s["wall"]), ms_text(s["wall_extra"]),
                        ratio_text(s["cpu"]), mib_text(s["peak_extra"]),
                        start_target(s["wall"], s["wall_extra"], ratio_limit, ms_limit),
                        peak_target])
    out.append(table(["program", "wall vs stock", "wall added", "CPU vs stock", "peak added",
                      "target (start)", "target (peak)"], results))
    out.append("Where the time goes: the stock C program that does nothing, made to load one "
               "more DLL each row (each DLL brings the ones it imports), against itself as it "
               "is; the last rows are the ported program.\n")
    breakdown = []
    for (what, _), s in zip(loads, summaries[len(rows):]):
        breakdown.append([what, ms_text(s["wall_extra"]), ms_text(s["cpu_extra"]),
                          mib_text(s["peak_extra"])])
    out.append(table(["loads", "wall added", "CPU added", "peak added"], breakdown))
    print("\n".join(out))


if __name__ == "__main__":
    main()
