/* An unchanged C program that reads its standard input to the end, built
   with the port header: at a console, Ctrl+Z ends the input, and feof says
   so, on either C run-time. */
#include <stdio.h>

int main(void)
{
    char line[256];
    int lines = 0;
    fputs("> ", stdout);
    fflush(stdout);
    while (fgets(line, sizeof line, stdin) != NULL) {
        ++lines;
        printf("line %s", line);
        fputs("> ", stdout);
        fflush(stdout);
    }
    printf("\nlines %d feof %d ferror %d\n", lines, feof(stdin) != 0, ferror(stdin) != 0);
    clearerr(stdin);
    printf("cleared feof %d\n", feof(stdin) != 0);
    return 0;
}
