// What DbgHelp leaves out of a PDB's line records. Where a PDB has several
// records at one address (the first for a line whose code was optimised
// away, such as a function's opening brace), Wine's DbgHelp keeps the first
// only, so that the address answers a line without code; the last of them is
// the line whose code is there. And DbgHelp gives no columns, which a PDB
// holds where the compiler wrote them (clang with -gcolumn-info).
#ifndef QUARN_TRACESYM_PDB_LINES_HPP
#define QUARN_TRACESYM_PDB_LINES_HPP

#include <cstdint>
#include <vector>

namespace quarn::tracesym::detail {

// The last line record at an address (from the module's base).
struct line_record {
    std::uint32_t rva;
    unsigned line;
    // From 1; 0 where the record has none.
    unsigned column;
};

struct pdb_line_records {
    // The addresses with more than one record, ordered.
    std::vector<line_record> repeated;
    // The addresses whose last record has a column, ordered.
    std::vector<line_record> columns;
};

// From the line tables of the PDB's modules; `section_rvas` places the PDB's
// sections, numbered from 1, in the module. Empty when the file cannot be
// read as a PDB.
pdb_line_records read_line_records(const wchar_t* pdb_path,
                                   const std::vector<std::uint32_t>& section_rvas);

// The line the last record at `rva` gives, or 0 when only one record is there.
unsigned repeated_line_at(const pdb_line_records& records, std::uint32_t rva);

// The column of the last record at `rva` when that record gives `line`, or 0.
unsigned column_at(const pdb_line_records& records, std::uint32_t rva, unsigned line);

} // namespace quarn::tracesym::detail

#endif
