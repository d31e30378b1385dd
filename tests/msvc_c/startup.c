/* What MSVC's start-up object (mainCRTStartup, from the run-time library an
   MSVC installation links by default) does for a console program, which no
   MSVC here supplies: the test programs link this in its place. The programs
   have no static constructors, so none are run. */
#include <corecrt_startup.h>
#include <stdlib.h>

int main(int argc, char** argv, char** envp);

void __cdecl mainCRTStartup(void)
{
    _set_app_type(_crt_console_app);
    _configure_narrow_argv(_crt_argv_unexpanded_arguments);
    _initialize_narrow_environment();
    exit(main(__argc, __argv, _get_initial_narrow_environment()));
}
