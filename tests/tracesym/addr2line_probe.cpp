// Throws through the demo's pipeline and through a DLL loaded away from its
// preferred base, and prints every frame as resolved in-process, one per
// line: module file, offset, function, file, line, separated by tabs.
// compare_addr2line.py resolves the same frames with addr2line.
#include "../../examples/demo.hpp"

#include <quarn/throwsnap.h>
#include <quarn/tracesym.h>

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

std::string module_file(const void* address)
{
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH];
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return "-";
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    char text[4 * MAX_PATH];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), text,
                                          sizeof text, nullptr, nullptr);
    return std::string(text, static_cast<std::size_t>(bytes > 0 ? bytes : 0));
}

void print_dump(const char* title)
{
    std::printf("# %s\n", title);
    const auto* slots =
        static_cast<const std::uint64_t*>(quarn_stacktrace_impl_current_exception_stacktrace());
    for (int i = 0; slots != nullptr && slots[i] != 0; ++i) {
        const void* const address = reinterpret_cast<const void*>(slots[i]);
        quarn_resolved_frame frame;
        if (quarn_tracesym_resolve(address, &frame) == 0)
            continue;
        std::printf("%s\t%llx\t%s\t%s\t%u\n", module_file(address).c_str(), frame.offset,
                    frame.function, frame.file, frame.line);
    }
}

} // namespace

int main()
{
    try {
        start_pump(4);
    } catch (const std::exception&) {
        print_dump("demo");
    }
    const HMODULE fixture = LoadLibraryW(L"tracesym_fixture_alpha.dll");
    const auto call = reinterpret_cast<int (*)(int)>(
        reinterpret_cast<void*>(GetProcAddress(fixture, "alpha_call")));
    if (fixture == nullptr || call == nullptr || fixture == GetModuleHandleW(nullptr))
        return 1;
    try {
        call(1);
    } catch (const std::exception&) {
        print_dump("relocated");
    }
    return 0;
}
