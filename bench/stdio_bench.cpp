// The library's printf and fputs where standard output is redirected, so
// that they find no console and pass the call on, against the run-time's own
// functions writing the same short line to the same place: the null device.

#include "options.hpp"
#include "table.hpp"
#include "timing.hpp"

#include <quarn/narrowio/stdio.hpp>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <io.h>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace quarn_bench;
namespace nio = quarn::narrowio;

struct row {
    std::string call;
    double slowdown;
};

row measure(std::string call, const std::function<void()>& library,
            const std::function<void()>& runtime, const timing_options& timing)
{
    const timing_result result =
        time_contenders({make_batch(library), make_batch(runtime)}, timing);
    return {std::move(call), speedup(result, 1, 0)};
}

} // namespace

int main(int argc, char** argv)
{
    options opts = parse_options(argc, argv);
    // Each call is a write to the device here, which Wine makes slow and
    // uneven: longer samples than the other groups'.
    if (!opts.smoke)
        opts.timing.sample_ns = 2e7;

    std::fflush(stdout);
    const int saved = _dup(1);
    const int null_device = _open("NUL", _O_WRONLY);
    _dup2(null_device, 1);
    int n = 0;
    std::vector<row> rows;
    rows.push_back(measure(
        "printf(\"line %d of the benchmark\\n\", n)",
        [&] { nio::printf("line %d of the benchmark\n", ++n); },
        [&] { std::printf("line %d of the benchmark\n", ++n); }, opts.timing));
    rows.push_back(measure(
        "fputs(\"a short line of text\\n\", stdout)",
        [] { nio::fputs("a short line of text\n", stdout); },
        [] { std::fputs("a short line of text\n", stdout); }, opts.timing));
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(null_device);
    _close(saved);

    std::cout << "### 8. C stdio to a redirected standard output\n\n"
                 "quarn::narrowio's printf and fputs with standard output on the null device, "
                 "where they pass the call to the run-time, against std::printf and std::fputs "
                 "of the same line: time as a multiple of the run-time's (median over "
              << opts.timing.repetitions << " repetitions in which the two take turns).\n\n";
    table results({"call", "time vs the run-time's", "target"});
    for (const row& r : rows)
        results.add({r.call, fine_ratio_text(r.slowdown), ceiling_text(r.slowdown, 1.05)});
    results.print(std::cout);
}
