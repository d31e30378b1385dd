/* A C program ported with the port header and quarn::narrowio_main, which
   includes no C++ header: its first console call makes the stream objects
   whose console buffers C stdio shares, and its last line, left without a
   newline, is delivered when the library unloads. */
#include <stdio.h>

int main(int argc, char** argv)
{
    char line[64];
    if (argc != 2)
        return 2;
    printf("argument: %s\n", argv[1]);
    puts("puts: 漢字 かな");
    fputs("stderr: Ωμέγα\n", stderr);
    fputs("type> ", stdout);
    if (fgets(line, sizeof line, stdin) == NULL)
        return 1;
    printf("typed: %s", line);
    fputs("pending: été", stdout);
    return 0;
}
