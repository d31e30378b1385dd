/* An MSVC-style program whose main takes its arguments and environment from
   quarn_narrowio_main.lib's wmain, and prints them back, one per line. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv, char** envp)
{
    int i;
    for (i = 1; i < argc; ++i)
        printf("argument [%s]\n", argv[i]);
    for (i = 0; envp[i] != NULL; ++i)
        if (strncmp(envp[i], "QUARN_MSVC_", 11) == 0)
            printf("variable %s\n", envp[i]);
    printf("count %d\n", argc);
    return 0;
}
