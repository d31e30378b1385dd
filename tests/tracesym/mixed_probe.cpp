// A g++ program with both handlers installed that calls an MSVC-ABI DLL
// whose throw nobody catches: g++'s catch (...) does not take it and the g++
// run-time never calls terminate; the crash handler reports it.
#include <quarn/tracesym.hpp>

#include <cstring>

extern "C" __declspec(dllimport) void msvc_dll_throw();

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "plain") != 0) {
        quarn::tracesym::install_terminate_handler();
        quarn_tracesym_install_crash_handler();
    }
    try {
        msvc_dll_throw(); // line:dll-call
    } catch (...) {
        quarn::tracesym::print_current_exception();
    }
    return 0;
}
