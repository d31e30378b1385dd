// Started by the environment tests through the command interpreter:
//   env_child command-line <out-file> <exit-code> ...
//     writes the command line it received, in UTF-8, to <out-file>;
//   env_child environment <out-file> <exit-code>
//     writes its environment block to <out-file>, one "name=value\n" each.
// Then exits with <exit-code>. Only the wide system calls are used, so what
// arrives is seen without the library under test in the way.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string to_utf8(const wchar_t* text, std::size_t units)
{
    if (units == 0)
        return {};
    const int n = static_cast<int>(units);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, n, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string environment_lines()
{
    std::string out;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
        out += to_utf8(entry, std::wcslen(entry)) + '\n';
    ::FreeEnvironmentStringsW(block);
    return out;
}

} // namespace

int main()
{
    const wchar_t* command_line = ::GetCommandLineW();
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(command_line, &argc);
    if (argv == nullptr || argc < 4)
        return 100;
    const std::wstring mode = argv[1];
    std::string text;
    if (mode == L"command-line")
        text = to_utf8(command_line, std::wcslen(command_line));
    else if (mode == L"environment")
        text = environment_lines();
    else
        return 101;
    std::FILE* out = ::_wfopen(argv[2], L"wb");
    if (out == nullptr)
        return 102;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return std::wcstol(argv[3], nullptr, 10);
}
