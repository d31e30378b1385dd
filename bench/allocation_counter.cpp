/*
 * Patches the import table of a loaded 64-bit DLL so that its calls to five allocation functions
 * pass through counters. count_allocations_of walks the import descriptors and hands each named
 * import to patch_slot, which saves the slot's target in an original_ pointer before writing the
 * matching counting_ function over it. Those functions add to one process-wide total, which
 * allocations_counted reads, so a caller measures by subtracting two readings. The original_
 * pointers are shared by the patched DLLs, and each DLL is to be patched once: a second pass would
 * save a counting function as its own original.
 */
#include "allocation_counter.hpp"

#include <cstdint>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quarn_bench {

namespace {

// Counts calls, not bytes: a realloc adds one even if the block stays where it is, and frees
// subtract nothing.
std::size_t allocations = 0;

using allocate_fn = void* (*)(std::size_t);
using callocate_fn = void* (*)(std::size_t, std::size_t);
using reallocate_fn = void* (*)(void*, std::size_t);

allocate_fn original_new = nullptr;
allocate_fn original_new_array = nullptr;
allocate_fn original_malloc = nullptr;
callocate_fn original_calloc = nullptr;
reallocate_fn original_realloc = nullptr;

void* counting_new(std::size_t size)
{
    ++allocations;
    return original_new(size);
}

void* counting_new_array(std::size_t size)
{
    ++allocations;
    return original_new_array(size);
}

void* counting_malloc(std::size_t size)
{
    ++allocations;
    return original_malloc(size);
}

void* counting_calloc(std::size_t count, std::size_t size)
{
    ++allocations;
    return original_calloc(count, size);
}

void* counting_realloc(void* block, std::size_t size)
{
    ++allocations;
    return original_realloc(block, size);
}

template <typename Function> void* as_address(Function function)
{
    return reinterpret_cast<void*>(function);
}

// The import slot's current target is kept as the original to call.
struct redirect {
    const char* symbol;
    void* replacement;
    void** original;
};

const redirect redirects[] = {
    {"_Znwy", as_address(counting_new), reinterpret_cast<void**>(&original_new)},
    {"_Znay", as_address(counting_new_array), reinterpret_cast<void**>(&original_new_array)},
    {"malloc", as_address(counting_malloc), reinterpret_cast<void**>(&original_malloc)},
    {"calloc", as_address(counting_calloc), reinterpret_cast<void**>(&original_calloc)},
    {"realloc", as_address(counting_realloc), reinterpret_cast<void**>(&original_realloc)},
};

bool patch_slot(const char* symbol, ULONGLONG* slot)
{
    for (const redirect& r : redirects) {
        if (std::strcmp(symbol, r.symbol) != 0)
            continue;
        DWORD protection;
        // The page holding the slot may be read-only, so it is made writable for the two
        // assignments and then given back its former protection.
        if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
            return false;
        *r.original = reinterpret_cast<void*>(*slot);
        *slot = reinterpret_cast<ULONGLONG>(r.replacement);
        VirtualProtect(slot, sizeof *slot, protection, &protection);
        return true;
    }
    return false;
}

} // namespace

bool count_allocations_of(const wchar_t* dll_name)
{
    auto* const base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(dll_name));
    if (base == nullptr)
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    bool patched = false;
    for (auto* module =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name != 0; ++module) {
        // The two arrays run in step: OriginalFirstThunk still has the names, while the loader has
        // overwritten FirstThunk with the addresses that calls go through.
        const auto* names =
            reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + module->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal))
                continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            patched |=
                patch_slot(reinterpret_cast<const char*>(by_name->Name), &slots->u1.Function);
        }
    }
    return patched;
}

std::size_t allocations_counted()
{
    return allocations;
}

} // namespace quarn_bench
