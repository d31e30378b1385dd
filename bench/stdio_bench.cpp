// The library's printf and fputs where standard output is redirected, so
// that they find no console and pass the call on, against the run-time's own
// functions writing the same short line to the same place: the null device.

#include "options.hpp"
#include "table.hpp"
#include "timing.hpp"

#include <quarn/narrowio/stdio.hpp>

#include <chrono>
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
    ratio slowdown;
};

// Each call is a write to the device, whose cost under Wine swings from a
// tenth of a millisecond to several with the machine's load. So the two take
// turns call by call, first one then the other, and the figure is the median
// of the ratios of the calls of each pair.
row measure(std::string call, const std::function<void()>& library,
            const std::function<void()>& runtime, const options& opts)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(opts.smoke ? 0 : 2);
    std::vector<double> ratios;
    do {
        const bool library_first = ratios.size() % 2 == 0;
        const auto start = clock::now();
        (library_first ? library : runtime)();
        const auto between = clock::now();
        (library_first ? runtime : library)();
        const auto stop = clock::now();
        const double first = std::chrono::duration<double>(between - start).count();
        const double second = std::chrono::duration<double>(stop - between).count();
        ratios.push_back(library_first ? first / second : second / first);
    } while (clock::now() < end);
    return {std::move(call), run_store::instance().record(ratios)};
}

} // namespace

int main(int argc, char** argv)
{
    const options opts = parse_options(argc, argv);
    std::fflush(stdout);
    const int saved = _dup(1);
    const int null_device = _open("NUL", _O_WRONLY);
    _dup2(null_device, 1);
    int n = 0;
    std::vector<row> rows;
    rows.push_back(measure(
        "printf(\"line %d of the benchmark\\n\", n)",
        [&] { nio::printf("line %d of the benchmark\n", ++n); },
        [&] { std::printf("line %d of the benchmark\n", ++n); }, opts));
    rows.push_back(measure(
        "fputs(\"a short line of text\\n\", stdout)",
        [] { nio::fputs("a short line of text\n", stdout); },
        [] { std::fputs("a short line of text\n", stdout); }, opts));
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(null_device);
    _close(saved);

    std::cout << "### 9. C stdio to a redirected standard output\n\n"
                 "quarn::narrowio's printf and fputs with standard output on the null device, "
                 "where they pass the call to the run-time, against std::printf and std::fputs "
                 "of the same line: time as a multiple of the run-time's (the median, over "
                 "two seconds of pairs of calls, of the ratio within a pair; the two take turns "
                 "at going first).\n\n";
    table results({"call", "time vs the run-time's", "target"});
    for (const row& r : rows)
        results.add({r.call, fine_ratio_text(r.slowdown), ceiling_text(r.slowdown, 1.05)});
    results.print(std::cout);
}
