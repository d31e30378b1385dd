#ifndef QUARN_BENCH_OPTIONS_HPP
#define QUARN_BENCH_OPTIONS_HPP

#include "timing.hpp"

#include <string>

namespace quarn_bench {

// `--corpus DIR` names the text corpus; `--smoke` runs every measurement once,
// briefly and on short texts only, to show that the program works, with
// figures that mean nothing.
struct options {
    std::string corpus;
    bool smoke = false;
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
    }
    if (result.smoke)
        result.timing = {1, 0};
    return result;
}

} // namespace quarn_bench

#endif
