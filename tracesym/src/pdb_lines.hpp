// What DbgHelp leaves out of a PDB's line records. Where a PDB has several
// records at one address (the first for a line whose code was optimised
// away, such as a function's opening brace), Wine's DbgHelp keeps the first
// only, so that the address answers a line without code; the last of them is
// the line whose code is there.
#ifndef QUARN_TRACESYM_PDB_LINES_HPP
#define QUARN_TRACESYM_PDB_LINES_HPP

#include <cstdint>
#include <utility>
#include <vector>

namespace quarn::tracesym::detail {

// An address (from the module's base) and the line of the last record there.
using repeated_line = std::pair<std::uint32_t, unsigned>;

// The addresses of the PDB with more than one line record, ordered, from its
// modules' line tables; `section_rvas` places the PDB's sections, numbered
// from 1, in the module. Empty when the file cannot be read as a PDB.
std::vector<repeated_line> read_repeated_lines(const wchar_t* pdb_path,
                                               const std::vector<std::uint32_t>& section_rvas);

// The line the last record at `rva` gives, or 0 when only one record is there.
unsigned repeated_line_at(const std::vector<repeated_line>& lines, std::uint32_t rva);

} // namespace quarn::tracesym::detail

#endif
