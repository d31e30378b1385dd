// The parts of a module's DWARF that name the directory of a compilation,
// read from data that may be damaged: what cannot be read yields nothing.
#ifndef QUARN_TRACESYM_COMPILE_DIR_READER_HPP
#define QUARN_TRACESYM_COMPILE_DIR_READER_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::tracesym::detail {

enum class dwarf_section { info, abbrev, str, line_str, aranges };

// Where the debug sections of a module are read from.
class dwarf_sections {
public:
    // Up to `wanted` bytes of the section from `offset` on, fewer only at its
    // end; false when the offset lies at or past its end or nothing can be
    // read.
    virtual bool read(dwarf_section section, std::uint64_t offset, std::uint32_t wanted,
                      std::vector<unsigned char>& data) const = 0;

protected:
    ~dwarf_sections() = default;
};

inline constexpr std::uint32_t whole_section = 0xffffffffu;

// An address range of .debug_aranges with the offset of its unit in
// .debug_info.
struct unit_range {
    std::uint64_t begin;
    std::uint64_t end;
    std::uint32_t unit;
};

// The ranges of .debug_aranges, sorted by their start.
std::vector<unit_range> read_unit_ranges(const dwarf_sections& sections);
// The range of sorted `ranges` that holds `pc`, or null.
const unit_range* range_holding(const std::vector<unit_range>& ranges, std::uint64_t pc);
// DW_AT_comp_dir of the unit at `unit` in .debug_info, its first entry
// being the compilation unit; empty when it is not recorded or cannot be
// read.
std::string read_compile_dir(const dwarf_sections& sections, std::uint32_t unit);

} // namespace quarn::tracesym::detail

#endif
