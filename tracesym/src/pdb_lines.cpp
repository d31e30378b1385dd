/*
 * Collects line records straight from a PDB's module streams and answers lookups by address from
 * them. The reader walks each module's C13 bytes and gathers candidate records from all modules
 * into lists, then sorts each list by address and cuts it to one record per address. The lookups
 * binary-search those lists without touching the file again, so they depend on that order. A
 * lookup that finds nothing gives 0.
 */
#include "pdb_lines.hpp"

#include "pdb_msf.hpp"

#include <algorithm>

namespace quarn::tracesym::detail {

namespace {

constexpr std::uint32_t debug_s_lines = 0xF2;
constexpr std::uint16_t lines_have_columns = 0x1;

// The line records of one module, from its C13 subsections: each
// DEBUG_S_LINES subsection holds blocks of records of one file, in address
// order, each block's records followed by as many column records when the
// subsection's flags say so. Only what DbgHelp does not answer is kept: the
// later records at a repeated address, and the records with columns.
void add_records(const std::vector<unsigned char>& c13,
                 const std::vector<std::uint32_t>& section_rvas, pdb_line_records& found)
{
    // A subsection is an 8-byte header (kind, length) and its data, padded to a multiple of 4: a
    // length of 13 moves on by 16. `at` is advanced before any check, so that each `continue`
    // below goes on to the next subsection.
    for (std::size_t at = 0; at + 8 <= c13.size();) {
        const std::uint32_t kind = u32(c13, at);
        const std::uint32_t length = u32(c13, at + 4);
        const std::size_t start = at + 8;
        const std::size_t end = std::min(c13.size(), start + std::size_t{length});
        at = start + ((std::size_t{length} + 3) & ~std::size_t{3});
        // The data opens with 12 bytes, of which the offset, segment and flags are read; the
        // blocks start after them.
        if (kind != debug_s_lines || end < start + 12)
            continue;
        const std::uint32_t offset = u32(c13, start);
        const std::uint16_t segment = u16(c13, start + 4);
        const bool has_columns = (u16(c13, start + 6) & lines_have_columns) != 0;
        if (segment == 0 || segment > section_rvas.size())
            continue;
        // Segments count from 1: offset 0x20 in segment 1, with that section at 0x1000, gives
        // 0x1020.
        const std::uint32_t base = section_rvas[segment - 1] + offset;
        const std::uint32_t record_size = has_columns ? 12 : 8;
        for (std::size_t block = start + 12; block + 12 <= end;) {
            const std::uint32_t lines = u32(c13, block + 4);
            const std::uint32_t size = u32(c13, block + 8);
            // A size below 12 could not cover the block's own header, and 0 would keep the loop in
            // place. The count must fit too: a block of 36 bytes with columns has room for (36 -
            // 12) / 12 = 2 lines.
            if (size < 12 || block + size > end || lines > (size - 12) / record_size)
                break;
            const std::size_t columns = block + 12 + std::size_t{lines} * 8;
            std::uint32_t previous = 0;
            for (std::uint32_t i = 0; i < lines; ++i) {
                const std::size_t record = block + 12 + std::size_t{i} * 8;
                const std::uint32_t rva = base + u32(c13, record);
                // The line number is the low 24 bits; the bits above it are dropped.
                const unsigned line = u32(c13, record + 4) & 0xFFFFFFu;
                const unsigned column = has_columns ? u16(c13, columns + std::size_t{i} * 4) : 0;
                // Of three records at one address, the second and third are kept here. `previous`
                // starts afresh in each block, so only repeats within a block count, and `i > 0`
                // keeps its initial 0 from matching a real address 0.
                if (i > 0 && rva == previous)
                    found.repeated.push_back({rva, line, column});
                if (has_columns)
                    found.columns.push_back({rva, line, column});
                previous = rva;
            }
            block += size;
        }
    }
}

// Of the records at one address, the last; with `with_column`, only those
// that have one.
std::vector<line_record> last_at_each(std::vector<line_record> records, bool with_column)
{
    // The sort must be stable: records at one address stay in the order they were read, which is
    // what makes the last of them meaningful.
    std::stable_sort(records.begin(), records.end(),
                     [](const line_record& a, const line_record& b) { return a.rva < b.rva; });
    std::vector<line_record> last;
    for (const line_record& record : records) {
        if (!last.empty() && last.back().rva == record.rva)
            last.back() = record;
        else
            last.push_back(record);
    }
    // Dropped only after the reduction: where the last record has no column, the address gets
    // none, rather than the column of an earlier record.
    if (with_column)
        last.erase(std::remove_if(last.begin(), last.end(),
                                  [](const line_record& record) { return record.column == 0; }),
                   last.end());
    return last;
}

const line_record* record_at(const std::vector<line_record>& records, std::uint32_t rva)
{
    const auto found = std::lower_bound(
        records.begin(), records.end(), rva,
        [](const line_record& record, std::uint32_t value) { return record.rva < value; });
    return found != records.end() && found->rva == rva ? &*found : nullptr;
}

} // namespace

pdb_line_records read_line_records(const wchar_t* pdb_path,
                                   const std::vector<std::uint32_t>& section_rvas)
{
    pdb_line_records found;
    const msf_file msf(pdb_path);
    if (!msf.ok())
        return found;
    for (const dbi_module& module : read_dbi(msf).modules)
        if (module.stream != no_stream && module.c13_size != 0)
            add_records(
                msf.read(module.stream, module.symbols_size + module.c11_size, module.c13_size),
                section_rvas, found);
    // Reduced once all modules are in, as the lookups need one order across them.
    found.repeated = last_at_each(std::move(found.repeated), false);
    found.columns = last_at_each(std::move(found.columns), true);
    return found;
}

unsigned repeated_line_at(const pdb_line_records& records, std::uint32_t rva)
{
    const line_record* const found = record_at(records.repeated, rva);
    return found != nullptr ? found->line : 0;
}

unsigned column_at(const pdb_line_records& records, std::uint32_t rva, unsigned line)
{
    // The column belongs to the last record's line; a caller that shows another line at this
    // address gets 0 instead of a mismatched pair.
    const line_record* const found = record_at(records.columns, rva);
    return found != nullptr && found->line == line ? found->column : 0;
}

} // namespace quarn::tracesym::detail
