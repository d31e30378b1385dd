#ifndef QUARN_BENCH_TIMING_HPP
#define QUARN_BENCH_TIMING_HPP

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace quarn_bench {

// Makes the compiler assume that memory was read and changed, so that a call
// whose result is only stored is neither dropped nor hoisted out of a loop.
inline void clobber_memory()
{
    asm volatile("" ::: "memory");
}

// Runs the measured operation `calls` times and returns the nanoseconds spent.
using batch = std::function<double(std::size_t calls)>;

template <typename Operation> batch make_batch(Operation operation)
{
    return [operation](std::size_t calls) mutable {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < calls; ++i) {
            operation();
            clobber_memory();
        }
        const auto stop = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(stop - start).count();
    };
}

struct timing_options {
    int repetitions = 21;
    double sample_ns = 2e6;
};

// samples[c][r]: nanoseconds per call of contender c in repetition r.
struct timing_result {
    std::vector<std::vector<double>> samples;
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The number of calls that takes at least one sample's time, found by doubling.
inline std::size_t calibrate(const batch& run, double sample_ns)
{
    std::size_t calls = 1;
    while (run(calls) < sample_ns && calls < (std::size_t{1} << 40))
        calls *= 2;
    return calls;
}

// The contenders take turns within every repetition, so that a change in the
// machine's load, which is frequent here, falls on all of them alike.
inline timing_result time_contenders(const std::vector<batch>& contenders,
                                     const timing_options& options)
{
    std::vector<std::size_t> calls;
    for (const batch& run : contenders)
        calls.push_back(calibrate(run, options.sample_ns));
    timing_result result;
    result.samples.resize(contenders.size());
    for (int r = 0; r < options.repetitions; ++r)
        for (std::size_t c = 0; c < contenders.size(); ++c)
            result.samples[c].push_back(contenders[c](calls[c]) / static_cast<double>(calls[c]));
    return result;
}

// How many times faster contender `fast` is than `slow`: the median of the
// ratios of each repetition, both taken in the same turn.
inline double speedup(const timing_result& result, std::size_t fast, std::size_t slow)
{
    std::vector<double> ratios;
    for (std::size_t r = 0; r < result.samples[fast].size(); ++r)
        ratios.push_back(result.samples[slow][r] / result.samples[fast][r]);
    return median(ratios);
}

inline double median_ns(const timing_result& result, std::size_t contender)
{
    return median(result.samples[contender]);
}

} // namespace quarn_bench

#endif
