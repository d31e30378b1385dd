// The wide start-up that MSVC's run-time library would give a console
// program linked with /entry:wmainCRTStartup, as msvc_startup.c gives the
// narrow one: the wide arguments and environment made ready, then wmain.

#include <corecrt_startup.h>
#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv, wchar_t** envp);

__declspec(selectany) int _fltused = 0x9875;

void wmainCRTStartup(void)
{
    _set_app_type(_crt_console_app);
    _configure_wide_argv(_crt_argv_unexpanded_arguments);
    _initialize_wide_environment();
    exit(wmain(*__p___argc(), *__p___wargv(), _get_initial_wide_environment()));
}
