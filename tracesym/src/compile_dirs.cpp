/*
 * Finds the compilation directory for an address in a module by reading the DWARF sections out of
 * the module's file. The first lookup builds a table of address ranges that stays with the module;
 * later ones search it and read a unit's directory only once. The module's lock is held
 * throughout, file reads included.
 */
#include "compile_dirs.hpp"

#include "compile_dir_reader.hpp"

#include <algorithm>
#include <map>
#include <vector>

namespace quarn::tracesym::detail {

// The address ranges of .debug_aranges and the directories found so far by
// the offset of their unit.
struct compile_dir_table {
    std::vector<unit_range> ranges;
    std::map<std::uint32_t, std::string> dirs;
};

namespace {

// The sections as they lie in the module's file.
class file_sections final : public dwarf_sections {
public:
    explicit file_sections(const module_entry& module) : module_(module) {}

    bool read(dwarf_section which, std::uint64_t offset, std::uint32_t wanted,
              std::vector<unsigned char>& data) const override
    {
        const file_section& section = where(which);
        // Must come before the subtraction below, which is unsigned and would wrap for an offset
        // past the end.
        if (offset >= section.size)
            return false;
        // With a size of 0x500, an offset of 0x480 and 0x100 wanted, 0x80 bytes remain;
        // whole_section is cut down the same way.
        data.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(wanted, section.size - offset)));
        // A file cut short holds less of the section than its header says.
        data.resize(read_file_up_to(module_.wide_path.c_str(), section.offset + offset, data.data(),
                                    static_cast<std::uint32_t>(data.size())));
        return !data.empty();
    }

private:
    const file_section& where(dwarf_section which) const
    {
        switch (which) {
        case dwarf_section::info:
            return module_.file.info;
        case dwarf_section::abbrev:
            return module_.file.abbrev;
        case dwarf_section::str:
            return module_.file.str;
        case dwarf_section::line_str:
            return module_.file.line_str;
        case dwarf_section::aranges:
            break;
        }
        return module_.file.aranges;
    }

    const module_entry& module_;
};

} // namespace

std::string compile_dir(module_entry& module, std::uint64_t pc)
{
    const std::lock_guard<std::mutex> hold(module.compile_dirs_lock);
    const file_sections sections(module);
    if (module.compile_dirs == nullptr)
        module.compile_dirs = new compile_dir_table{read_unit_ranges(sections), {}};
    compile_dir_table& table = *module.compile_dirs;
    const unit_range* const range = range_holding(table.ranges, pc);
    if (range == nullptr)
        return {};
    auto known = table.dirs.find(range->unit);
    // An empty directory is also remembered. Ranges of the same unit share one entry.
    if (known == table.dirs.end())
        known = table.dirs.emplace(range->unit, read_compile_dir(sections, range->unit)).first;
    // The string is copied out before the lock is released.
    return known->second;
}

// Takes no lock and leaves the module's pointer as it was, so no lookup may use the table during
// or after this call.
void free_compile_dirs(compile_dir_table* table)
{
    delete table;
}

} // namespace quarn::tracesym::detail
