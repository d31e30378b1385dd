#include <quarn/tracesym.h>
#include <quarn/tracesym/detail/frame_text.hpp>

#include "module_cache.hpp"
#include "symbols.hpp"
#include "text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace detail = quarn::tracesym::detail;

namespace {

// A resolution leaves the caller's errno and last error as they were: a
// handler may be about to report them.
class error_keeper {
public:
    error_keeper() : last_error_(GetLastError()), errno_(errno) {}
    error_keeper(const error_keeper&) = delete;
    error_keeper& operator=(const error_keeper&) = delete;
    ~error_keeper()
    {
        errno = errno_;
        SetLastError(last_error_);
    }

private:
    DWORD last_error_;
    int errno_;
};

void clear(quarn_resolved_frame& frame)
{
    frame.offset = 0;
    frame.line = 0;
    frame.module[0] = '\0';
    frame.function[0] = '\0';
    frame.file[0] = '\0';
}

// Code that no debug information covers, such as an import thunk or a
// hand-written routine, is named by the nearest symbol before it, of the COFF
// symbol table (whatever its type) or of the exports, whichever is nearer.
void name_from_tables(detail::module_entry& module, std::uint32_t rva, detail::symbol_frame& frame)
{
    const detail::named_address* symbol = nullptr;
    if (detail::reads_dwarf(module.format))
        symbol = detail::nearest_before(detail::code_symbols(module), rva);
    const detail::named_address* const exported = detail::nearest_before(module.exports, rva);
    const bool by_export =
        exported != nullptr && (symbol == nullptr || exported->rva >= symbol->rva);
    if (by_export)
        symbol = exported;
    if (symbol == nullptr)
        return;
    frame.function = detail::readable_name(module, symbol->name.c_str());
    // Only an export's name shows how far the address is from it.
    frame.has_distance = by_export;
    frame.distance = rva + 1 - symbol->rva;
}

// Whether the debug information read describes the address: libbacktrace
// gives one empty frame for an address that no compilation unit holds.
bool describes(const detail::symbol_info& symbol)
{
    for (std::size_t i = 0; i < symbol.size(); ++i)
        if (!symbol[i].function.empty() || !symbol[i].file.empty())
            return true;
    return false;
}

// The frames of the call before a return address, at least one: the call is
// what ran, and at the module's base no call of the module lies before it.
// In a module with both, the PDB answers what the DWARF does not describe.
void look_up(detail::module_entry& module, std::uintptr_t address, bool chain,
             detail::symbol_info& symbol)
{
    const std::uintptr_t call = address - 1;
    const auto base = reinterpret_cast<std::uintptr_t>(module.handle);
    if (address != base && detail::reads_dwarf(module.format))
        detail::dwarf_lookup(module, call, symbol);
    if (address != base && detail::reads_pdb(module.format) && !describes(symbol)) {
        symbol.clear();
        detail::pdb_lookup(module, call, symbol, chain);
    }
    if (symbol.size() == 0)
        symbol.add();
    if (address != base && symbol.outermost().function.empty())
        name_from_tables(module, static_cast<std::uint32_t>(call - base), symbol.outermost());
}

void fill(quarn_resolved_frame& frame, const detail::symbol_frame& symbol)
{
    detail::copy_cut(frame.function, sizeof frame.function, symbol.function);
    if (symbol.has_distance) {
        const std::size_t length = std::strlen(frame.function);
        char distance[detail::place_capacity];
        std::snprintf(frame.function + length, sizeof frame.function - length, "%s",
                      detail::place_text(distance, true, symbol.distance));
    }
    detail::copy_cut(frame.file, sizeof frame.file, symbol.file);
    frame.line = symbol.line;
}

// Fills `frame` with the module and offset of the address and resolves it
// into `symbol`; false when the address lies in no module.
bool resolve_into(const void* return_address, bool chain, quarn_resolved_frame& frame,
                  detail::symbol_info& symbol)
{
    clear(frame);
    symbol.clear();
    if (return_address == nullptr)
        return false;
    try {
        detail::module_entry* const module = detail::module_at(return_address);
        if (module == nullptr)
            return false;
        const auto address = reinterpret_cast<std::uintptr_t>(return_address);
        frame.offset = address - reinterpret_cast<std::uintptr_t>(module->handle);
        detail::copy_cut(frame.module, sizeof frame.module, module->name);
        look_up(*module, address, chain, symbol);
    } catch (...) {
        // Short of memory or of a lock, the frame keeps what was known before.
        symbol.clear();
        return frame.module[0] != '\0';
    }
    return true;
}

} // namespace

extern "C" int quarn_tracesym_resolve(const void* return_address, quarn_resolved_frame* frame)
{
    if (frame == nullptr)
        return 0;
    const error_keeper keeper;
    detail::symbol_info symbol;
    if (!resolve_into(return_address, false, *frame, symbol))
        return 0;
    // The innermost function, as this call has always answered.
    if (symbol.size() > 0)
        fill(*frame, symbol[0]);
    return 1;
}

extern "C" int quarn_tracesym_resolve_chain(const void* return_address,
                                            quarn_resolved_chain_frame* frames, int capacity)
{
    const error_keeper keeper;
    detail::symbol_info symbol;
    quarn_resolved_frame where;
    if (!resolve_into(return_address, true, where, symbol))
        return 0;
    const int count = symbol.size() > 0 ? static_cast<int>(symbol.size()) : 1;
    for (int i = 0; frames != nullptr && i < capacity && i < count; ++i) {
        frames[i].frame = where;
        frames[i].inlined = i + 1 < count ? 1 : 0;
        if (symbol.size() > 0)
            fill(frames[i].frame, symbol[i]);
    }
    return count;
}

extern "C" int quarn_tracesym_capture(int skip, void** addresses, int capacity)
{
    if (addresses == nullptr || capacity <= 0 || skip < 0)
        return 0;
    // One more for this function's own frame.
    const USHORT stored = RtlCaptureStackBackTrace(
        static_cast<DWORD>(skip) + 1, static_cast<DWORD>(capacity), addresses, nullptr);
    // Wine's walk can go on past the thread's start routine: 0, then junk.
    int count = 0;
    while (count < stored && addresses[count] != nullptr)
        ++count;
    return count;
}
