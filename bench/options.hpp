#ifndef QUARN_BENCH_OPTIONS_HPP
#define QUARN_BENCH_OPTIONS_HPP

#include "timing.hpp"

#include <string>

namespace quarn_bench {

// `--corpus DIR` names the text corpus; `--smoke` runs every measurement once,
// briefly and on short texts only, to show that the program works, with
// figures that mean nothing; `--samples FILE` pools every ratio with those of
// the earlier runs kept in FILE and adds this run's; `--no-counts` skips what
// does not move from run to run, such as instruction counts.
struct options {
    std::string corpus;
    bool smoke = false;
    bool counts = true;
    timing_options timing;
};

inline options parse_options(int argc, char** argv)
{
    options result;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--corpus" && i + 1 < argc)
            result.corpus = argv[++i];
        else if (arg == "--smoke")
            result.smoke = true;
        else if (arg == "--samples" && i + 1 < argc)
            run_store::instance().open(argv[++i]);
        else if (arg == "--no-counts")
            result.counts = false;
    }
    if (result.smoke)
        result.timing = {1, 0};
    return result;
}

} // namespace quarn_bench

#endif
