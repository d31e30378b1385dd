#ifndef QUARN_TRACESYM_SYMBOLS_HPP
#define QUARN_TRACESYM_SYMBOLS_HPP

#include "module_cache.hpp"

#include <cstdint>
#include <string>

namespace quarn::tracesym {

struct symbol_info {
    std::string function;
    std::string file;
    unsigned line = 0;
    // Where the COFF symbol that named the function starts, from the module's
    // base; 0 when the name came from DWARF or there is none.
    std::uintptr_t table_symbol_offset = 0;
};

// A name mangled by g++ made readable; any other name as it is.
std::string demangled(const char* name);

// From the module's DWARF, or its COFF symbols where no DWARF covers the
// address. `address` is the looked-up address in the running process.
void dwarf_lookup(module_entry& module, std::uintptr_t address, symbol_info& symbol);

// From the module's PDB, through DbgHelp.
void pdb_lookup(module_entry& module, std::uintptr_t address, symbol_info& symbol);

} // namespace quarn::tracesym

#endif
