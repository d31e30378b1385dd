/* The entry point that linking with -municode asks for: the C run-time's
 * start-up calls wmain, and wmain calls the program's own main with its
 * arguments and its environment in UTF-8. */
#include "utf8_main_arguments.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

/* The program's main, whichever standard form it has: the run-time's own
 * start-up calls main with these three arguments as well, and a main that
 * takes fewer never reads the rest. */
int main(int argc, char** argv, char** envp);

int wmain(int argc, wchar_t** argv, wchar_t** envp)
{
    int utf8_argc = 0;
    char** const utf8_argv = quarn_detail_utf8_argv(&utf8_argc);
    char** const utf8_envp = quarn_detail_utf8_envp(envp);
    (void)argc;
    (void)argv;
    if (utf8_argv == NULL || utf8_envp == NULL) {
        fputs("not enough memory for the arguments of main\n", stderr);
        return EXIT_FAILURE;
    }
    return main(utf8_argc, utf8_argv, utf8_envp);
}
