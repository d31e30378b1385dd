/* An MSVC-style C program in the run-time's own names, unchanged but for the
   port header that its target force-includes, its main's arguments in UTF-8
   from narrowio_main: a folder of the name of its argument, with a file in
   it, made, found and removed. */
#include <direct.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    char here[1024];
    FILE* file;
    if (argc != 2 || _mkdir(argv[1]) != 0 || _chdir(argv[1]) != 0)
        return 1;
    file = fopen("αρχείο.txt", "wb");
    if (file == NULL || fputs("port\n", file) < 0 || fclose(file) != 0)
        return 2;
    if (_access("αρχείο.txt", 0) != 0 || _getcwd(here, sizeof here) == NULL ||
        strstr(here, argv[1]) == NULL)
        return 3;
    if (remove("αρχείο.txt") != 0 || _chdir("..") != 0 || _rmdir(argv[1]) != 0)
        return 4;
    printf("port ok %s\n", argv[1]);
    return 0;
}
