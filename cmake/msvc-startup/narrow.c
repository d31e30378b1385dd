/* What MSVC's start-up object (mainCRTStartup, from the run-time library an
   MSVC installation links by default) does for a console program; no MSVC
   here supplies it, so MSVC-style programs built on this machine (the
   toolchain file msvc-clang.cmake, the tests' MSVC modules) link this in its
   place. It makes the UCRT's arguments and environment ready and calls main,
   whose result is the exit code; it runs no static constructors. _fltused is
   referenced by the compiler from code that uses floating point; selectany,
   as wide.c defines it too. */
#include <corecrt_startup.h>
#include <stdlib.h>

int main(int argc, char** argv, char** envp);

__declspec(selectany) int _fltused = 0x9875;

void __cdecl mainCRTStartup(void)
{
    _set_app_type(_crt_console_app);
    _configure_narrow_argv(_crt_argv_unexpanded_arguments);
    _initialize_narrow_environment();
    exit(main(*__p___argc(), *__p___argv(), _get_initial_narrow_environment()));
}
