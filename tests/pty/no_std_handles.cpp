// Starts the command line that follows its own name with all three standard
// handles null, waits for it and returns its exit status (1000 if it could
// not be started). Under Wine, STARTF_USESTDHANDLES with null handles is the
// way to give a program no standard handles; the console stays attached.
#include <windows.h>

namespace {

// The command line minus the first argument, by the rules the C run-time
// uses for argv[0]: quoted up to the next quote, else up to a blank.
wchar_t* command_tail(wchar_t* line)
{
    if (*line == L'"') {
        for (++line; *line != L'\0' && *line != L'"'; ++line) {
        }
        if (*line == L'"') {
            ++line;
        }
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t') {
            ++line;
        }
    }
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    return line;
}

} // namespace

int main()
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_tail(GetCommandLineW()), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
        return 1000;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1000;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
