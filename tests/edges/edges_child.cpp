// Started by the edge tests:
//   with QT_ARGUMENTS_REPORT set: splits its own command line twice, by the
//     run-time's __wgetmainargs and by nio::arguments(), writes the run-time's
//     arguments in UTF-8 to the file that variable names, one per line, and
//     exits 0 when both agree (argc and argv included) and nio::arguments()
//     left the run-time's state as it found it, else 1 or 4;
//   edges_child echo <text>: writes <text> to standard output;
//   edges_child copy <name>: copies standard input into the file <name>.
#include <quarn/narrowio.hpp>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace nio = quarn::narrowio;

// The run-time's own splitter, which wmain's arguments come from (on the
// UCRT, MinGW's __wgetmainargs over the UCRT's _configure_wide_argv), and
// operator new's mode, which msvcrt's sets: msvcrt exports the mode's
// functions by their MSVC-decorated names.
#if defined(_UCRT)
constexpr const wchar_t* run_time_name = L"ucrtbase.dll";
constexpr const char* query_new_mode_name = "_query_new_mode";
constexpr const char* set_new_mode_name = "_set_new_mode";
#else
constexpr const wchar_t* run_time_name = L"msvcrt.dll";
constexpr const char* query_new_mode_name = "?_query_new_mode@@YAHXZ";
constexpr const char* set_new_mode_name = "?_set_new_mode@@YAHH@Z";
#endif
struct startup_info {
    int new_mode;
};
extern "C" __declspec(dllimport) int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                    int expand_wildcards, startup_info* info);

namespace {

// The first nio::arguments() must leave the run-time's argument globals as it
// finds them (wildcard expansion makes __argc larger than the command line's
// count) and operator new's mode, which __wgetmainargs sets.
bool first_arguments_keep_run_time_state()
{
    const HMODULE crt = ::GetModuleHandleW(run_time_name);
    const auto query_new_mode = reinterpret_cast<int (*)()>(
        reinterpret_cast<void (*)()>(::GetProcAddress(crt, query_new_mode_name)));
    const auto set_new_mode = reinterpret_cast<int (*)(int)>(
        reinterpret_cast<void (*)()>(::GetProcAddress(crt, set_new_mode_name)));
    set_new_mode(1);
    const int expanded_argc = ++__argc;
    wchar_t** const wargv = __wargv;
    nio::arguments();
    const bool kept = __argc == expanded_argc && __wargv == wargv && query_new_mode() == 1;
    --__argc;
    set_new_mode(0);
    return kept;
}

std::string to_utf8(const wchar_t* text)
{
    const int n = static_cast<int>(std::wcslen(text));
    if (n == 0)
        return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, n, out.data(), bytes, nullptr, nullptr);
    return out;
}

int report_arguments(const wchar_t* report)
{
    const bool kept = first_arguments_keep_run_time_state();
    int wide_argc = 0;
    wchar_t** wide_argv = nullptr;
    wchar_t** wide_env = nullptr;
    startup_info info{0};
    if (__wgetmainargs(&wide_argc, &wide_argv, &wide_env, 0, &info) != 0)
        return 3;
    std::vector<std::string> expected;
    for (int i = 0; i < wide_argc; ++i)
        expected.push_back(to_utf8(wide_argv[i]));
    std::FILE* out = ::_wfopen(report, L"wb");
    if (out == nullptr)
        return 2;
    for (const std::string& argument : expected)
        std::fprintf(out, "%s\n", argument.c_str());
    std::fclose(out);

    char** argv = nio::argv();
    bool same = nio::arguments() == expected && nio::argc() == wide_argc && argv == nio::argv() &&
                argv[wide_argc] == nullptr;
    for (int i = 0; same && i < wide_argc; ++i)
        same = expected[static_cast<std::size_t>(i)] == argv[i];
    return !same ? 1 : !kept ? 4 : 0;
}

} // namespace

int main()
{
    wchar_t report[1024];
    const DWORD report_units = ::GetEnvironmentVariableW(L"QT_ARGUMENTS_REPORT", report, 1024);
    if (report_units > 0 && report_units < 1024)
        return report_arguments(report);
    const std::vector<std::string>& args = nio::arguments();
    if (args.size() != 3)
        return 100;
    if (args[1] == "echo") {
        _setmode(_fileno(stdout), _O_BINARY);
        std::fwrite(args[2].data(), 1, args[2].size(), stdout);
        return 0;
    }
    if (args[1] == "copy") {
        _setmode(_fileno(stdin), _O_BINARY);
        std::FILE* out = nio::fopen(args[2].c_str(), "wb");
        if (out == nullptr)
            return 102;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) != 0)
            std::fwrite(buffer, 1, n, out);
        std::fclose(out);
        return 0;
    }
    return 101;
}
