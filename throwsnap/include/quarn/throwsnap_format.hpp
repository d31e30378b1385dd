// Turns a frame dump into lines of `module+0xOFFSET`: the file name of the
// module that holds each return address and the address's offset from where
// the module is loaded, which tools such as addr2line resolve against the
// module's file (after adding its image base). Header-only, for programs; the
// library itself resolves nothing.
#ifndef QUARN_THROWSNAP_FORMAT_HPP
#define QUARN_THROWSNAP_FORMAT_HPP

#include <quarn/throwsnap.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quarn::stacktrace {

namespace format_detail {

inline std::string to_utf8(const wchar_t* text, int length)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), bytes, nullptr, nullptr);
    return result;
}

inline std::string module_file_name(HMODULE module)
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            DWORD name = length;
            while (name > 0 && path[name - 1] != L'\\' && path[name - 1] != L'/')
                --name;
            return to_utf8(path.data() + name, static_cast<int>(length - name));
        }
        path.resize(path.size() * 2);
    }
}

} // namespace format_detail

// `module+0xOFFSET`, or `0xADDRESS` when no loaded module holds the address.
inline std::string format_frame(std::uint64_t address)
{
    HMODULE module = nullptr;
    std::string name;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(address), &module))
        name = format_detail::module_file_name(module);
    char text[32];
    if (name.empty()) {
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
        return text;
    }
    const auto offset = address - reinterpret_cast<std::uint64_t>(module);
    std::snprintf(text, sizeof text, "+0x%llx", static_cast<unsigned long long>(offset));
    return name + text;
}

// One line per address of the dump, innermost first; none for a null dump.
inline std::vector<std::string> format_frame_dump(const void* dump)
{
    std::vector<std::string> lines;
    if (dump == nullptr)
        return lines;
    const auto* slots = static_cast<const std::uint64_t*>(dump);
    for (int i = 0; i < QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES && slots[i] != 0; ++i)
        lines.push_back(format_frame(slots[i]));
    return lines;
}

} // namespace quarn::stacktrace

#endif
