#ifndef QUARN_BENCH_TIMING_HPP
#define QUARN_BENCH_TIMING_HPP

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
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

// The value below which `share` of the sorted values lie, interpolated
// between neighbours.
inline double quantile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double at = share * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

// A ratio measured over one or more runs of the whole program: the median of
// the runs' medians, and the interquartile range of every run's per-turn
// ratios taken together, which is the spread a single run's figure has.
struct ratio {
    double median = 0;
    double low = 0;
    double high = 0;

    operator double() const { return median; }
};

// The per-turn ratios of earlier runs of the same program, kept in a file
// (`--samples FILE`) to which every run appends its own. A ratio is known by
// the order in which the program measures it, which is the same in every run.
class run_store {
public:
    static run_store& instance()
    {
        static run_store store;
        return store;
    }

    void open(const std::string& file)
    {
        path = file;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::size_t id;
            if (!(fields >> id))
                continue;
            std::vector<double> turns;
            for (double value; fields >> value;)
                turns.push_back(value);
            earlier[id].push_back(std::move(turns));
        }
    }

    ratio record(const std::vector<double>& turns)
    {
        const std::size_t id = next_id++;
        std::vector<std::vector<double>> runs = earlier[id];
        runs.push_back(turns);
        if (!path.empty()) {
            std::ofstream out(path, std::ios::app);
            out << id;
            for (double value : turns)
                out << ' ' << value;
            out << '\n';
        }
        std::vector<double> medians, pooled;
        for (const auto& run : runs) {
            medians.push_back(median(run));
            pooled.insert(pooled.end(), run.begin(), run.end());
        }
        return {median(medians), quantile(pooled, 0.25), quantile(pooled, 0.75)};
    }

private:
    std::string path;
    std::map<std::size_t, std::vector<std::vector<double>>> earlier;
    std::size_t next_id = 0;
};

// How many times faster contender `fast` is than `slow`, from the ratios of
// each repetition, both taken in the same turn.
inline ratio speedup(const timing_result& result, std::size_t fast, std::size_t slow)
{
    std::vector<double> ratios;
    for (std::size_t r = 0; r < result.samples[fast].size(); ++r)
        ratios.push_back(result.samples[slow][r] / result.samples[fast][r]);
    return run_store::instance().record(ratios);
}

inline double median_ns(const timing_result& result, std::size_t contender)
{
    return median(result.samples[contender]);
}

} // namespace quarn_bench

#endif
