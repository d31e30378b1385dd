// A program on the other C run-time than the library's would hand it FILE*s,
// descriptors, errno and heap blocks that are not its run-time's, and get
// back heap blocks its own free cannot take: the faults of such a mixed
// process come late and look like anything. So the library refuses to load
// into a program whose executable imports the other run-time, however the
// library came to be loaded, and says why on the standard error handle.
#include "run_time.hpp"

#include <quarn/version.h>

#include <cstdint>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

namespace run_time = quarn::narrowio::detail::run_time;

template <typename T> const T* at(const unsigned char* base, std::uint32_t offset)
{
    return reinterpret_cast<const T*>(base + offset);
}

// The name of the first DLL of the other run-time that the program's
// executable imports, or null.
const char* program_imports_other_run_time()
{
    const auto* const base = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (base == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return nullptr;
    const auto* const nt = at<IMAGE_NT_HEADERS64>(base, static_cast<std::uint32_t>(dos->e_lfanew));
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return nullptr;
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return nullptr;
    for (const auto* entry = at<IMAGE_IMPORT_DESCRIPTOR>(base, imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        const char* const name = at<char>(base, entry->Name);
        if (run_time::is_other_run_time(name))
            return name;
    }
    return nullptr;
}

void say(const char* text)
{
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)),
                &written, nullptr);
    ::OutputDebugStringA(text);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    const char* const other = program_imports_other_run_time();
    if (other == nullptr)
        return TRUE;
    say("quarn_narrowio.dll is built for ");
    say(run_time::own_name);
    say(", and this program for ");
    say(run_time::other_name);
    say(" (it imports ");
    say(other);
    say("): one process cannot share files, errno or memory between two C run-times. Build the "
        "program and quarn for one run-time: quarn-" QUARN_VERSION_STRING "-");
    say(run_time::other_archive);
    say(".zip is quarn for ");
    say(run_time::other_name);
    say(".\n");
    return FALSE;
}
