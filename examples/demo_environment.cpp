#include "demo.hpp"

#include <quarn/narrowio.hpp>

#include <cstdio>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace nio = quarn::narrowio;

namespace {

// quarn_demo_child.exe sits beside this program.
std::string child_path()
{
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    dir.erase(dir.find_last_of(L'\\') + 1);
    return nio::narrow(dir) + "quarn_demo_child.exe";
}

} // namespace

// Sets variables with UTF-8 names and values, reads them back and lets a
// child process started through the command interpreter print what it got.
void demo_environment()
{
    const char* const vars[][2] = {
        {"QUARN_DEMO_\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1",
         "\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1"},     // Greek
        {"QUARN_DEMO_\xE5\x90\x8D\xE5\x89\x8D", "\xE5\x80\xA4 \xF0\x9F\x8C\x8D"}, // CJK, emoji
    };
    nio::printf("== UTF-8 environment ==\n");
    for (const auto& var : vars) {
        if (nio::setenv(var[0], var[1], 1) != 0) {
            nio::printf("could not set %s\n", var[0]);
            continue;
        }
        const char* value = nio::getenv(var[0]);
        nio::printf("set %s, read back %s\n", var[0], value != nullptr ? value : "(missing)");
    }
    nio::fflush(stdout);
    // The interpreter takes off the outer pair of quotes.
    const std::string command = "\"\"" + child_path() + "\"\"";
    const int status = nio::system(command.c_str());
    nio::printf("child exited with %d\n", status);
    for (const auto& var : vars)
        nio::unsetenv(var[0]);
}
