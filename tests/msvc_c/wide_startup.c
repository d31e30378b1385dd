/* MSVC's wide start-up (wmainCRTStartup), standing in for the run-time
   library's as startup.c does for the narrow one: the entry point of a
   program linked with quarn_narrowio_main.lib, whose wmain calls main. */
#include <corecrt_startup.h>
#include <stdlib.h>

int wmain(int argc, wchar_t** argv, wchar_t** envp);

void __cdecl wmainCRTStartup(void)
{
    _set_app_type(_crt_console_app);
    _configure_wide_argv(_crt_argv_unexpanded_arguments);
    _initialize_wide_environment();
    exit(wmain(__argc, __wargv, _get_initial_wide_environment()));
}
