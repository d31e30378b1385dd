/* MSVC's wide start-up (wmainCRTStartup), standing in for the run-time
   library's as narrow.c does for the narrow one: the entry point of a program
   linked with /entry:wmainCRTStartup, such as one whose wmain comes from
   quarn_narrowio_main.lib and calls main. */
#include <corecrt_startup.h>
#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv, wchar_t** envp);

__declspec(selectany) int _fltused = 0x9875;

void __cdecl wmainCRTStartup(void)
{
    _set_app_type(_crt_console_app);
    _configure_wide_argv(_crt_argv_unexpanded_arguments);
    _initialize_wide_environment();
    exit(wmain(*__p___argc(), *__p___wargv(), _get_initial_wide_environment()));
}
