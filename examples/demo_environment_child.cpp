// Started by the demo: prints the demo's variables as this process received
// them from its parent.
#include <quarn/narrowio.hpp>
#include <quarn/narrowio/detail/scratch.hpp>

#include <cstdio>
#include <cwchar>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace nio = quarn::narrowio;

int main()
{
    const wchar_t prefix[] = L"QUARN_DEMO_";
    const std::size_t prefix_units = std::wcslen(prefix);
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        if (std::wcsncmp(entry, prefix, prefix_units) != 0)
            continue;
        quarn::narrowio::detail::narrow_scratch<256> utf8(entry);
        nio::printf("child sees %s\n", utf8.get());
    }
    ::FreeEnvironmentStringsW(block);
    nio::fflush(stdout);
}
