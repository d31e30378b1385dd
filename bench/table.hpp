#ifndef QUARN_BENCH_TABLE_HPP
#define QUARN_BENCH_TABLE_HPP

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

// For ratios near 1, where two decimals would hide a target's edge.
inline std::string fine_ratio_text(double ratio)
{
    return format("%.3fx", ratio);
}

// Target cells: the target, and whether this run met it.
inline std::string target_text(double value, double target)
{
    return (value >= target ? "met (≥ " : "MISSED (≥ ") + ratio_text(target) + ")";
}

inline std::string ceiling_text(double value, double ceiling)
{
    return (value <= ceiling ? "met (≤ " : "MISSED (≤ ") + fine_ratio_text(ceiling) + ")";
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
