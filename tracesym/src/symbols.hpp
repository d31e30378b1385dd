#ifndef QUARN_TRACESYM_SYMBOLS_HPP
#define QUARN_TRACESYM_SYMBOLS_HPP

#include "module_cache.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::tracesym {

struct symbol_frame {
    std::string function;
    std::string file;
    unsigned line = 0;
};

// What an address resolves to: the functions inlined at it, innermost first,
// then the function that holds them. The frames are reused from one lookup to
// the next, so that a thread's warm lookups allocate nothing.
class symbol_info {
public:
    std::size_t size() const { return count_; }
    symbol_frame& operator[](std::size_t index) { return frames_[index]; }
    // The function that holds the address: the last frame, once there is one.
    symbol_frame& outermost() { return frames_[count_ - 1]; }
    // A frame emptied, after the others.
    symbol_frame& add()
    {
        if (count_ == frames_.size())
            frames_.emplace_back();
        symbol_frame& frame = frames_[count_++];
        frame.function.clear();
        frame.file.clear();
        frame.line = 0;
        return frame;
    }
    void clear()
    {
        count_ = 0;
        table_symbol_offset = 0;
    }

    // Where the COFF symbol that named the outermost function starts, from the
    // module's base; 0 when the name came from debug information or there is none.
    std::uintptr_t table_symbol_offset = 0;

private:
    std::vector<symbol_frame> frames_;
    std::size_t count_ = 0;
};

// A name mangled by g++ made readable; any other name as it is.
std::string demangled(const char* name);

// From the module's DWARF, or its COFF symbols where no DWARF covers the
// address. `address` is the looked-up address in the running process.
void dwarf_lookup(module_entry& module, std::uintptr_t address, symbol_info& symbol);

// From the module's PDB, through DbgHelp: with `chain`, the inline chain where
// DbgHelp reports it; without, the one frame quarn_tracesym_resolve has
// always given (the function that holds the address, the line at it).
void pdb_lookup(module_entry& module, std::uintptr_t address, symbol_info& symbol, bool chain);

} // namespace quarn::tracesym

#endif
