#include "pdb_lines.hpp"

#include "pdb_msf.hpp"

#include <algorithm>

namespace quarn::tracesym::detail {

namespace {

constexpr std::uint32_t debug_s_lines = 0xF2;

// The repeated addresses of one module's line records, from its C13
// subsections: each DEBUG_S_LINES subsection holds blocks of records of one
// file, in address order, each block's size counting its column records too.
void add_repeated(const std::vector<unsigned char>& c13,
                  const std::vector<std::uint32_t>& section_rvas, std::vector<repeated_line>& found)
{
    for (std::size_t at = 0; at + 8 <= c13.size();) {
        const std::uint32_t kind = u32(c13, at);
        const std::uint32_t length = u32(c13, at + 4);
        const std::size_t start = at + 8;
        const std::size_t end = std::min(c13.size(), start + std::size_t{length});
        at = start + ((std::size_t{length} + 3) & ~std::size_t{3});
        if (kind != debug_s_lines || end < start + 12)
            continue;
        const std::uint32_t offset = u32(c13, start);
        const std::uint16_t segment = u16(c13, start + 4);
        if (segment == 0 || segment > section_rvas.size())
            continue;
        const std::uint32_t base = section_rvas[segment - 1] + offset;
        for (std::size_t block = start + 12; block + 12 <= end;) {
            const std::uint32_t lines = u32(c13, block + 4);
            const std::uint32_t size = u32(c13, block + 8);
            if (size < 12 || block + size > end || lines > (size - 12) / 8)
                break;
            std::uint32_t previous = 0;
            for (std::uint32_t i = 0; i < lines; ++i) {
                const std::size_t record = block + 12 + std::size_t{i} * 8;
                const std::uint32_t rva = base + u32(c13, record);
                const unsigned line = u32(c13, record + 4) & 0xFFFFFFu;
                if (i > 0 && rva == previous)
                    found.emplace_back(rva, line);
                previous = rva;
            }
            block += size;
        }
    }
}

} // namespace

std::vector<repeated_line> read_repeated_lines(const wchar_t* pdb_path,
                                               const std::vector<std::uint32_t>& section_rvas)
{
    std::vector<repeated_line> found;
    const msf_file msf(pdb_path);
    if (!msf.ok())
        return found;
    constexpr std::uint32_t dbi_header_size = 64;
    const std::vector<unsigned char> header = msf.read(dbi_stream, 0, dbi_header_size);
    if (header.size() != dbi_header_size)
        return found;
    const std::uint32_t modules_size = u32(header, 24);
    const std::vector<unsigned char> modules = msf.read(dbi_stream, dbi_header_size, modules_size);
    constexpr std::size_t module_fixed = 64;
    for (std::size_t at = 0; at + module_fixed <= modules.size();) {
        const std::uint16_t stream = u16(modules, at + 34);
        const std::uint32_t symbols = u32(modules, at + 36);
        const std::uint32_t c11 = u32(modules, at + 40);
        const std::uint32_t c13 = u32(modules, at + 44);
        // Two names follow, each zero-terminated; the next entry starts at a
        // multiple of 4.
        std::size_t names = at + module_fixed;
        for (int i = 0; i < 2 && names < modules.size(); ++i)
            while (names < modules.size() && modules[names++] != 0) {
            }
        at = (names + 3) & ~std::size_t{3};
        if (stream == 0xFFFF || c13 == 0)
            continue;
        add_repeated(msf.read(stream, symbols + c11, c13), section_rvas, found);
    }
    // Of the records at one address, the last.
    std::stable_sort(
        found.begin(), found.end(),
        [](const repeated_line& a, const repeated_line& b) { return a.first < b.first; });
    std::vector<repeated_line> last;
    for (const repeated_line& line : found) {
        if (!last.empty() && last.back().first == line.first)
            last.back() = line;
        else
            last.push_back(line);
    }
    return last;
}

unsigned repeated_line_at(const std::vector<repeated_line>& lines, std::uint32_t rva)
{
    const auto found = std::lower_bound(
        lines.begin(), lines.end(), rva,
        [](const repeated_line& line, std::uint32_t value) { return line.first < value; });
    return found != lines.end() && found->first == rva ? found->second : 0;
}

} // namespace quarn::tracesym::detail
