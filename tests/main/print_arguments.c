/* A C program as it was written for any system: its main prints its
 * arguments, one per line. Built with quarn::narrowio_main. */
#include <stdio.h>

int main(int argc, char** argv)
{
    int i;
    for (i = 0; i < argc; ++i)
        printf("%s\n", argv[i]);
    return 0;
}
