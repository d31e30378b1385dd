#ifndef QUARN_BENCH_TABLE_HPP
#define QUARN_BENCH_TABLE_HPP

#include "timing.hpp"

#include <cpuid.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace quarn_bench {

// A Markdown table whose columns are padded, so that it reads as well on a
// terminal as when rendered.
class table {
public:
    explicit table(std::vector<std::string> header) : rows{std::move(header)} {}

    void add(std::vector<std::string> row)
    {
        row.resize(rows.front().size());
        rows.push_back(std::move(row));
    }

    void print(std::ostream& out) const
    {
        std::vector<std::size_t> widths(rows.front().size(), 3);
        for (const auto& row : rows)
            for (std::size_t i = 0; i < row.size(); ++i)
                widths[i] = std::max(widths[i], display_width(row[i]));
        print_row(out, rows.front(), widths);
        out << '|';
        for (std::size_t w : widths)
            out << std::string(w + 2, '-') << '|';
        out << '\n';
        for (std::size_t r = 1; r < rows.size(); ++r)
            print_row(out, rows[r], widths);
        out << '\n';
    }

private:
    // Counts code points, not bytes, of the UTF-8 cells.
    static std::size_t display_width(const std::string& text)
    {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    }

    static void print_row(std::ostream& out, const std::vector<std::string>& row,
                          const std::vector<std::size_t>& widths)
    {
        out << '|';
        for (std::size_t i = 0; i < row.size(); ++i)
            out << ' ' << row[i] << std::string(widths[i] - display_width(row[i]), ' ') << " |";
        out << '\n';
    }

    std::vector<std::vector<std::string>> rows;
};

inline std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

inline std::string ratio_text(double ratio)
{
    return format(ratio < 10 ? "%.2fx" : "%.1fx", ratio);
}

// A measured ratio with its spread, as `1.61x (1.48–1.77)`.
inline std::string ratio_text(const ratio& r)
{
    const char* digits = r.high < 10 ? "%.2f" : "%.1f";
    return ratio_text(r.median) + " (" + format(digits, r.low) + "–" + format(digits, r.high) + ")";
}

// For ratios near 1, where two decimals would hide a target's edge.
inline std::string fine_ratio_text(double ratio)
{
    return format("%.3fx", ratio);
}

inline std::string fine_ratio_text(const ratio& r)
{
    return fine_ratio_text(r.median) + " (" + format("%.3f", r.low) + "–" + format("%.3f", r.high) +
           ")";
}

// A share as a percentage with its spread, as `31% (29–34%)`.
inline std::string share_text(const ratio& r)
{
    return format("%.0f%%", 100 * r.median) + " (" + format("%.0f", 100 * r.low) + "–" +
           format("%.0f%%", 100 * r.high) + ")";
}

// Target cells: the target, and whether the spread lies above it, below it or
// across it.
inline std::string target_text(const ratio& r, double target)
{
    const char* verdict = r.low >= target   ? "met (≥ "
                          : r.high < target ? "MISSED (≥ "
                                            : "within noise (≥ ";
    return verdict + ratio_text(target) + ")";
}

inline std::string ceiling_text(const ratio& r, double ceiling)
{
    const char* verdict = r.high <= ceiling ? "met (≤ "
                          : r.low > ceiling ? "MISSED (≤ "
                                            : "within noise (≤ ";
    return verdict + fine_ratio_text(ceiling) + ")";
}

inline std::string size_text(std::size_t bytes)
{
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
}

// The processor that the figures were made on, as the processor itself tells
// it, so that a program under Wine names the same one as a native program: its
// name, its family and model, which tell apart generations that share a name
// (every EPYC is "AMD EPYC" in a virtual machine), and the features that the
// conversions' loops depend on, named as /proc/cpuinfo names them.
inline std::string processor_text()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::string name;
    if (__get_cpuid(0x80000000, &a, &b, &c, &d) && a >= 0x80000004) {
        for (unsigned leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
            __get_cpuid(leaf, &a, &b, &c, &d);
            const unsigned words[] = {a, b, c, d};
            char text[sizeof words];
            std::memcpy(text, words, sizeof text);
            name.append(text, strnlen(text, sizeof text));
        }
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
    }
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return name.empty() ? "unknown processor" : name;
    const unsigned base_family = (a >> 8) & 0xF;
    const unsigned family = base_family == 0xF ? base_family + ((a >> 20) & 0xFF) : base_family;
    const unsigned model = ((a >> 4) & 0xF) | (base_family >= 6 ? ((a >> 16) & 0xF) << 4 : 0);
    std::string features;
    const auto feature = [&](unsigned word, unsigned bit, const char* flag) {
        if ((word >> bit) & 1)
            features += std::string(features.empty() ? "" : " ") + flag;
    };
    feature(d, 26, "sse2");
    feature(c, 9, "ssse3");
    feature(c, 19, "sse4_1");
    feature(c, 20, "sse4_2");
    feature(c, 23, "popcnt");
    feature(c, 28, "avx");
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        feature(b, 3, "bmi1");
        feature(b, 5, "avx2");
        feature(b, 8, "bmi2");
        feature(b, 16, "avx512f");
        feature(b, 30, "avx512bw");
        feature(c, 1, "avx512vbmi");
        feature(c, 6, "avx512_vbmi2");
    }
    return (name.empty() ? "unnamed processor" : name) + " (family " + std::to_string(family) +
           ", model " + std::to_string(model) + "; " + features + ")";
}

} // namespace quarn_bench

#endif
