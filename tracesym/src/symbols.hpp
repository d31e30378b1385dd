#ifndef QUARN_TRACESYM_SYMBOLS_HPP
#define QUARN_TRACESYM_SYMBOLS_HPP

#include "module_cache.hpp"

#include <array>
#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>

namespace quarn::tracesym::detail {

struct symbol_frame {
    // Texts that live as long as the module's entry, or in the symbol_info.
    std::string_view function;
    std::string_view file;
    unsigned line = 0;
    // Where on the line, from 1; 0 when not known.
    unsigned column = 0;
    // For a name from a table of symbols, the address's distance from it,
    // shown after the name.
    bool has_distance = false;
    std::uint64_t distance = 0;
};

// What an address resolves to: the functions inlined at it, innermost first,
// then the function that holds them.
class symbol_info {
public:
    // Deeper chains are cut here: no compiler inlines this far.
    static constexpr std::size_t most_frames = 64;

    std::size_t size() const { return count_; }
    bool full() const { return count_ == most_frames; }
    symbol_frame& operator[](std::size_t index) { return frames_[index]; }
    const symbol_frame& operator[](std::size_t index) const { return frames_[index]; }
    // The function that holds the address: the last frame, once there is one.
    symbol_frame& outermost() { return frames_[count_ - 1]; }
    // A frame emptied, after the others; the last one again once full.
    symbol_frame& add()
    {
        if (count_ < most_frames)
            ++count_;
        frames_[count_ - 1] = symbol_frame{};
        return frames_[count_ - 1];
    }
    void clear() { count_ = 0; }
    // A text kept as long as this object, for texts made during the lookup.
    // Throws std::bad_alloc.
    std::string_view keep(std::string text)
    {
        kept_.push_front(std::move(text));
        return kept_.front();
    }

private:
    std::array<symbol_frame, most_frames> frames_;
    std::size_t count_ = 0;
    std::forward_list<std::string> kept_;
};

// A name mangled by g++ made readable; any other name as it is.
std::string demangled(const char* name);

// A name as it is shown: mangled by g++, demangled; decorated for the MSVC
// ABI, undecorated; kept in the module's entry.
std::string_view readable_name(module_entry& module, const char* name);

// A name decorated for the MSVC ABI undecorated by DbgHelp; empty when it
// cannot be.
std::string undecorated(const char* name);

// From the module's DWARF. `address` is the looked-up address in the running
// process.
void dwarf_lookup(module_entry& module, std::uintptr_t address, symbol_info& symbol);

// From the module's PDB, through DbgHelp: with `chain`, the inline chain where
// DbgHelp reports it; without, the one frame quarn_tracesym_resolve has
// always given (the function that holds the address, the line at it).
void pdb_lookup(module_entry& module, std::uintptr_t address, symbol_info& symbol, bool chain);

} // namespace quarn::tracesym::detail

#endif
