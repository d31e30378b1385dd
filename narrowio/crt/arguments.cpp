#include <quarn/narrowio/arguments.hpp>
#include <quarn/narrowio/convert.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quarn::narrowio {

namespace {

using command_line_to_argv_function = wchar_t**(WINAPI*)(const wchar_t* line, int* count);

template <typename T> T export_of(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<std::uintptr_t>(::GetProcAddress(module, name)));
}

// The command line as the run-time splits it for wmain (wildcards
// unexpanded). The run-time stores it in its __argc and __wargv too, where a
// program built to expand wildcards keeps its expanded count: both are left
// as found.
#if defined(_UCRT)

// The UCRT's own start-up call, which no header declares outside start-up
// code.
extern "C" int __cdecl _configure_wide_argv(int mode);
constexpr int unexpanded_arguments = 1;

// Wine's UCRT splits the command line once, at start, and its
// _configure_wide_argv leaves __argc and __wargv as they are: the list is
// read to its null end, not by __argc, which may hold an expanded count. The
// split that Windows' UCRT allocates for the call is kept to the end of the
// process, as its start-up's own is.
bool run_time_arguments(std::vector<std::string>& out)
{
    const int saved_argc = __argc;
    wchar_t** const saved_wargv = __wargv;
    const bool split = _configure_wide_argv(unexpanded_arguments) == 0;
    wchar_t** const wide = __wargv;
    __argc = saved_argc;
    __wargv = saved_wargv;
    if (!split || wide == nullptr)
        return false;
    for (wchar_t** argument = wide; *argument != nullptr; ++argument)
        out.push_back(narrow(*argument));
    return true;
}

#else

// No MinGW header declares __wgetmainargs, which msvcrt exports for startup
// code, and new.h gives _query_new_mode C++ linkage, though msvcrt exports it
// by its MSVC-decorated name. __wgetmainargs also sets operator new's mode
// from the startup record, which is given the mode it has.
struct startup_info {
    int new_mode;
};
using get_main_arguments_function = int(__cdecl*)(int* argc, wchar_t*** argv, wchar_t*** env,
                                                  int expand_wildcards, startup_info* info);
using query_new_mode_function = int(__cdecl*)();

bool run_time_arguments(std::vector<std::string>& out)
{
    const HMODULE crt = ::GetModuleHandleW(L"msvcrt.dll");
    if (crt == nullptr)
        return false;
    const auto get_main_arguments = export_of<get_main_arguments_function>(crt, "__wgetmainargs");
    const auto query_new_mode = export_of<query_new_mode_function>(crt, "?_query_new_mode@@YAHXZ");
    int* const crt_argc = export_of<int*>(crt, "__argc");
    wchar_t*** const crt_wargv = export_of<wchar_t***>(crt, "__wargv");
    if (get_main_arguments == nullptr || query_new_mode == nullptr || crt_argc == nullptr ||
        crt_wargv == nullptr)
        return false;
    const int saved_argc = *crt_argc;
    wchar_t** const saved_wargv = *crt_wargv;
    startup_info info{query_new_mode()};
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    const int result = get_main_arguments(&count, &wide, &environment, 0, &info);
    *crt_argc = saved_argc;
    *crt_wargv = saved_wargv;
    if (result != 0)
        return false;
    for (int i = 0; i < count; ++i)
        out.push_back(narrow(wide[i]));
    return true;
}

#endif

// Without the run-time's split, the system's, which differs from it only in
// rare corners of quoting: an empty list would have the program quietly act
// as if it had been given no arguments at all.
void system_arguments(std::vector<std::string>& out)
{
    const HMODULE shell = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr)
        return;
    const auto split = export_of<command_line_to_argv_function>(shell, "CommandLineToArgvW");
    int count = 0;
    wchar_t** const wide = split != nullptr ? split(::GetCommandLineW(), &count) : nullptr;
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i)
            out.push_back(narrow(wide[i]));
        ::LocalFree(wide);
    }
    ::FreeLibrary(shell);
}

struct argument_lists {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

argument_lists split_command_line()
{
    argument_lists lists;
    if (!run_time_arguments(lists.strings))
        system_arguments(lists.strings);
    for (std::string& argument : lists.strings)
        lists.pointers.push_back(argument.data());
    lists.pointers.push_back(nullptr);
    return lists;
}

argument_lists& lists()
{
    static argument_lists split = split_command_line();
    return split;
}

} // namespace

const std::vector<std::string>& arguments()
{
    return lists().strings;
}

int argc()
{
    return static_cast<int>(lists().strings.size());
}

char** argv()
{
    return lists().pointers.data();
}

} // namespace quarn::narrowio
