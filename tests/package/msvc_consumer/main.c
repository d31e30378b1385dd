// An MSVC user's C program: a file of a UTF-8 name that quarn_fopen opens,
// written and read back by the program's own stdio, which shares the UCRT
// with quarn.

#include <quarn/narrowio.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

static const char name[] = "msvc-κείμενο-名前.txt";
static const char text[] = "γειά σου, 世界\n";

int main(void)
{
    FILE* file = quarn_fopen(name, "wb");
    if (file == NULL) {
        printf("quarn_fopen for writing failed: errno %d\n", errno);
        return 1;
    }
    if (fputs(text, file) < 0 || fclose(file) != 0) {
        printf("fputs or fclose failed: errno %d\n", errno);
        return 1;
    }
    file = quarn_fopen(name, "rb");
    if (file == NULL) {
        printf("quarn_fopen for reading failed: errno %d\n", errno);
        return 1;
    }
    char back[64] = {0};
    const size_t read = fread(back, 1, sizeof back - 1, file);
    fclose(file);
    if (read != strlen(text) || memcmp(back, text, read) != 0) {
        printf("read back %u bytes: %s\n", (unsigned)read, back);
        return 1;
    }
    printf("msvc user ok\n");
    return 0;
}
