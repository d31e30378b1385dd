// The start-up of a console program that MSVC's run-time library would
// give, for MSVC-style programs built here (cmake/msvc-clang.cmake): the
// UCRT's arguments and environment made ready, then main, whose result is
// the exit code.

#include <corecrt_startup.h>
#include <stdlib.h>

int main(int argc, char** argv);

void mainCRTStartup(void)
{
    _set_app_type(_crt_console_app);
    _configure_narrow_argv(_crt_argv_unexpanded_arguments);
    _initialize_narrow_environment();
    exit(main(*__p___argc(), *__p___argv()));
}
