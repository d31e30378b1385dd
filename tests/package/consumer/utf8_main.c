/* A C program with its own main, built with the UTF-8 entry point: it prints
 * whether its code page is UTF-8 and its first argument. */
#include <quarn/narrowio/code_page.h>

#include <stdio.h>
#include <windows.h>

/* The entry point is the link's business: the program's own Windows calls
 * keep their narrow forms. */
#if defined(UNICODE) || defined(_UNICODE)
#error "the UTF-8 entry point defined UNICODE or _UNICODE in the program's compile"
#endif

int main(int argc, char** argv)
{
    printf("utf8 main %d %s\n", quarn_process_code_page_is_utf8(), argc > 1 ? argv[1] : "");
    return 0;
}
