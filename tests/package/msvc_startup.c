// What MSVC's run-time library would give a console program, for
// MSVC-style programs built here (cmake/msvc-clang.cmake): the narrow
// start-up, which makes the UCRT's arguments and environment ready and calls
// main, whose result is the exit code; and _fltused, which the compiler
// references from code that uses floating point, once in the program
// whichever start-up brings it (msvc_wide_startup.c has it too).

#include <corecrt_startup.h>
#include <stdlib.h>

int main(int argc, char** argv);

__declspec(selectany) int _fltused = 0x9875;

void mainCRTStartup(void)
{
    _set_app_type(_crt_console_app);
    _configure_narrow_argv(_crt_argv_unexpanded_arguments);
    _initialize_narrow_environment();
    exit(main(*__p___argc(), *__p___argv()));
}
