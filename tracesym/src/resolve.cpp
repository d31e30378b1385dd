#include <quarn/tracesym.h>
#include <quarn/tracesym/detail/frame_text.hpp>

#include "last_error.hpp"
#include "module_cache.hpp"
#include "symbols.hpp"
#include "text.hpp"

#include <cerrno>
#include <string_view>

namespace detail = quarn::tracesym::detail;

namespace {

// A resolution leaves the caller's errno and last error as they were: a
// handler may be about to report them.
class error_keeper {
public:
    error_keeper() : errno_(errno) {}
    error_keeper(const error_keeper&) = delete;
    error_keeper& operator=(const error_keeper&) = delete;
    ~error_keeper() { errno = errno_; }

private:
    quarn::shared::last_error_keeper last_error_;
    int errno_;
};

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

// Where an address lies, and what it resolves to.
struct resolution {
    std::uint64_t offset = 0;
    // The texts live as long as the module's entry, or in `symbol`.
    std::string_view module;
    detail::symbol_info symbol;
};

// Fills `found` with the module and offset of the address and resolves it,
// called while an entry_use lives; false when the address lies in no module.
bool resolve_into(const void* return_address, bool chain, resolution& found)
{
    if (return_address == nullptr)
        return false;
    try {
        detail::module_entry* const module = detail::module_at(return_address);
        if (module == nullptr)
            return false;
        const auto address = reinterpret_cast<std::uintptr_t>(return_address);
        found.offset = address - reinterpret_cast<std::uintptr_t>(module->handle);
        found.module = module->name;
        look_up(*module, address, chain, found.symbol);
    } catch (...) {
        // Short of memory or of a lock, the frame keeps what was known before.
        found.symbol.clear();
        return !found.module.empty();
    }
    return true;
}

// The frame's function, with the distance from it after a name from a table
// of symbols.
void add_function(detail::cut_text& text, const detail::symbol_frame* symbol)
{
    if (symbol == nullptr)
        return;
    text.add(symbol->function);
    if (symbol->has_distance) {
        char distance[detail::place_capacity];
        text.add(detail::place_text(distance, true, symbol->distance));
    }
}

// `symbol` is null where nothing more than the module is known.
void fill(quarn_resolved_frame& frame, const resolution& found, const detail::symbol_frame* symbol)
{
    frame.offset = found.offset;
    frame.line = symbol != nullptr ? symbol->line : 0;
    detail::copy_cut(frame.module, sizeof frame.module, found.module);
    detail::cut_text function(frame.function, sizeof frame.function);
    add_function(function, symbol);
    detail::copy_cut(frame.file, sizeof frame.file, symbol != nullptr ? symbol->file : "");
}

void fill(quarn_frame_record& frame, const resolution& found, const detail::symbol_frame* symbol,
          bool inlined)
{
    frame.offset = found.offset;
    frame.line = symbol != nullptr ? symbol->line : 0;
    frame.column = symbol != nullptr ? symbol->column : 0;
    frame.inlined = inlined ? 1 : 0;
    frame.module_size =
        detail::cut_text(frame.module, frame.module_capacity).add(found.module).size();
    detail::cut_text function(frame.function, frame.function_capacity);
    add_function(function, symbol);
    frame.function_size = function.size();
    frame.file_size = detail::cut_text(frame.file, frame.file_capacity)
                          .add(symbol != nullptr ? symbol->file : "")
                          .size();
}

bool is_whole_record(const quarn_frame_record& frame)
{
    return frame.size >= sizeof(quarn_frame_record);
}

// The innermost function, as quarn_tracesym_resolve has always answered.
const detail::symbol_frame* innermost(const resolution& found)
{
    return found.symbol.size() > 0 ? &found.symbol[0] : nullptr;
}

// The frames of an address's chain, at least one.
int chain_length(const resolution& found)
{
    return found.symbol.size() > 0 ? static_cast<int>(found.symbol.size()) : 1;
}

const detail::symbol_frame* chain_frame(const resolution& found, int index)
{
    return found.symbol.size() > 0 ? &found.symbol[static_cast<std::size_t>(index)] : nullptr;
}

} // namespace

extern "C" int quarn_tracesym_resolve(const void* return_address, quarn_resolved_frame* frame)
{
    if (frame == nullptr)
        return 0;
    const error_keeper keeper;
    // What `found` points at lives as long as this.
    const detail::entry_use in_use;
    resolution found;
    const bool in_module = resolve_into(return_address, false, found);
    fill(*frame, found, in_module ? innermost(found) : nullptr);
    return in_module ? 1 : 0;
}

extern "C" int quarn_tracesym_resolve_record(const void* return_address, quarn_frame_record* frame)
{
    if (frame == nullptr || !is_whole_record(*frame))
        return 0;
    const error_keeper keeper;
    // What `found` points at lives as long as this.
    const detail::entry_use in_use;
    resolution found;
    const bool in_module = resolve_into(return_address, false, found);
    fill(*frame, found, in_module ? innermost(found) : nullptr, false);
    return in_module ? 1 : 0;
}

extern "C" int quarn_tracesym_resolve_chain(const void* return_address,
                                            quarn_resolved_chain_frame* frames, int capacity)
{
    const error_keeper keeper;
    // What `found` points at lives as long as this.
    const detail::entry_use in_use;
    resolution found;
    if (!resolve_into(return_address, true, found))
        return 0;
    const int count = chain_length(found);
    for (int i = 0; frames != nullptr && i < capacity && i < count; ++i) {
        fill(frames[i].frame, found, chain_frame(found, i));
        frames[i].inlined = i + 1 < count ? 1 : 0;
    }
    return count;
}

extern "C" int quarn_tracesym_resolve_chain_records(const void* return_address,
                                                    quarn_frame_record* frames, int capacity)
{
    for (int i = 0; frames != nullptr && i < capacity; ++i) {
        if (!is_whole_record(frames[i]))
            return 0;
    }
    const error_keeper keeper;
    // What `found` points at lives as long as this.
    const detail::entry_use in_use;
    resolution found;
    if (!resolve_into(return_address, true, found))
        return 0;
    const int count = chain_length(found);
    for (int i = 0; frames != nullptr && i < capacity && i < count; ++i)
        fill(frames[i], found, chain_frame(found, i), i + 1 < count);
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
