// A program whose main must never run: quarn_narrowio.dll runs out of memory
// while the entry point builds main's arguments. A static object, built
// before the entry point calls main, points the DLL's imports of operator new
// at a function that throws, as operator new does when the heap is spent.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

void* spent_heap(std::size_t)
{
    throw std::bad_alloc();
}

template <typename T> T* at(HMODULE module, DWORD offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(module) + offset);
}

// Rewrites the import slots of `function` from `dll` in `module`; false when
// there are none.
bool redirect_import(HMODULE module, const char* dll, const char* function, void* target)
{
    const auto* dos = at<IMAGE_DOS_HEADER>(module, 0);
    const auto* nt = at<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    bool redirected = false;
    for (auto* entry = at<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(at<char>(module, entry->Name), dll) != 0)
            continue;
        auto* name = at<IMAGE_THUNK_DATA>(module, entry->OriginalFirstThunk);
        auto* slot = at<IMAGE_THUNK_DATA>(module, entry->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            const auto* by_name =
                at<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(name->u1.AddressOfData));
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0)
                continue;
            DWORD protection = 0;
            ::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(target);
            ::VirtualProtect(slot, sizeof *slot, protection, &protection);
            redirected = true;
        }
    }
    return redirected;
}

struct spend_the_heap {
    spend_the_heap()
    {
        const HMODULE narrowio = ::GetModuleHandleW(L"quarn_narrowio.dll");
        void* const target = reinterpret_cast<void*>(&spent_heap);
        if (narrowio == nullptr || !redirect_import(narrowio, "libstdc++-6.dll", "_Znwy", target)) {
            std::fputs("quarn_narrowio.dll imports no operator new\n", stderr);
            std::exit(2);
        }
    }
} spend_before_main;

} // namespace

int main()
{
    std::puts("main ran");
    return 0;
}
