#ifndef QUARN_BENCH_TABLE_HPP
#define QUARN_BENCH_TABLE_HPP

#include "timing.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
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

} // namespace quarn_bench

#endif
