// An MSVC-ABI program that crashes, or throws what it never catches, with or
// without the crash handler; trace_probe_test.py checks what it writes and
// how it ends. Lines the driver looks for are marked with a comment.
#include "msvc_test.hpp"

#include <quarn/tracesym.h>

extern "C" int __cdecl strcmp(const char* a, const char* b);

namespace {

int* volatile null_pointer = nullptr;

__attribute__((noinline)) void msvc_access_violation()
{
    *null_pointer = 1; // line:msvc-access
}

__attribute__((noinline)) void msvc_thrower()
{
    throw 42; // line:msvc-throw
}

} // namespace

// msvc_crash_probe access | caught | throw [plain]
int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (argc < 3 || strcmp(argv[2], "plain") != 0)
        quarn_tracesym_install_crash_handler();
    if (strcmp(argv[1], "access") == 0)
        msvc_access_violation();
    if (strcmp(argv[1], "caught") == 0) {
        __try {
            msvc_access_violation();
        } __except (1) {
            printf("caught\n");
        }
        return 0;
    }
    if (strcmp(argv[1], "throw") == 0)
        msvc_thrower();
    return 1;
}
