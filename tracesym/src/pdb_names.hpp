// The names of a PDB's functions as llvm-symbolizer shows them, read from
// the PDB itself: DbgHelp names a function without its parameters and, under
// Wine, an inlined function without its namespace or class, and names no
// function for the padding after one.
#ifndef QUARN_TRACESYM_PDB_NAMES_HPP
#define QUARN_TRACESYM_PDB_NAMES_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::tracesym::detail {

class pdb_names {
public:
    pdb_names() = default;
    // From the PDB at `pdb_path`; `section_rvas` places its sections,
    // numbered from 1, in the module. Knows nothing when the file cannot be
    // read as a PDB. Throws std::bad_alloc.
    pdb_names(const wchar_t* pdb_path, const std::vector<std::uint32_t>& section_rvas);

    // The name of the function that holds `rva` (from the module's base):
    // the name of the public symbol that starts where the function starts,
    // decorated for the MSVC ABI or a C name, else the function's own name;
    // past every function, as in the padding after one, the public symbol
    // before it in its section. Null when none is known.
    const std::string* function_at(std::uint32_t rva) const;

    // The names of the functions inlined at `rva`, innermost first, each
    // with its namespace or class.
    std::vector<const std::string*> inlined_at(std::uint32_t rva) const;

private:
    struct function {
        std::uint32_t rva;
        std::uint32_t length;
        std::uint16_t segment;
        std::string name;
        // Its inline sites, [first_site, end_site) of `sites_`.
        std::size_t first_site;
        std::size_t end_site;
    };
    struct inline_site {
        // The site it is inlined in, of `sites_`, or none.
        std::size_t parent;
        std::uint32_t inlinee;
        // Its ranges, [first_range, end_range) of `ranges_`.
        std::size_t first_range;
        std::size_t end_range;
    };
    struct public_symbol {
        std::uint32_t rva;
        std::uint16_t segment;
        std::string name;
    };
    struct inlinee_name {
        std::uint32_t id;
        std::string name;
    };

    void read_module(const std::vector<unsigned char>& symbols,
                     const std::vector<std::uint32_t>& section_rvas);
    const function* function_holding(std::uint32_t rva) const;

    std::vector<std::uint32_t> section_rvas_;
    std::vector<function> functions_;
    std::vector<inline_site> sites_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
    std::vector<public_symbol> publics_;
    std::vector<inlinee_name> inlinees_;
};

} // namespace quarn::tracesym::detail

#endif
