/* An MSVC-style C program (clang for the MSVC target, MSVC-compatible
   headers, ucrtbase.dll) calling quarn_narrowio's C interface: the streams,
   descriptors and errno that quarn hands it are its own run-time's. It works
   in its current folder and leaves what it made there for the driver to look
   at from the Linux side. With the argument "console" it only prints. */
#include <quarn/narrowio.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#include "c_check.h"

#define FOLDER u8"φάκελος_文件夹"
#define WFOLDER L"φάκελος_文件夹"
#define FILE_NAME FOLDER u8"/αρχείο_文件.txt"
#define WFILE_NAME WFOLDER L"\\αρχείο_文件.txt"
#define TEXT u8"Καλημέρα 世界\n"

/* Written and read back by the program's own fputs and fread. */
static void own_stdio_on_a_quarn_stream(void)
{
    char text[64] = {0};
    struct _stat64 record;
    FILE* stream = quarn_fopen(FILE_NAME, "wb");
    CHECK(stream != NULL);
    if (stream == NULL)
        return;
    CHECK(fputs(TEXT, stream) >= 0);
    CHECK(fclose(stream) == 0);
    CHECK(_wstat64(WFILE_NAME, &record) == 0 && record.st_size == (long long)strlen(TEXT));

    stream = quarn_fopen(FILE_NAME, "rb");
    CHECK(stream != NULL);
    if (stream == NULL)
        return;
    CHECK(fread(text, 1, sizeof text - 1, stream) == strlen(TEXT));
    CHECK(strcmp(text, TEXT) == 0);
    CHECK(feof(stream));
    fclose(stream);
}

static void errno_is_the_programs(void)
{
    errno = 0;
    CHECK(quarn_fopen(FOLDER u8"/λείπει/x.txt", "rb") == NULL);
    CHECK(errno == ENOENT);
    errno = 0;
    CHECK(quarn_open(FOLDER u8"/λείπει.txt", _O_RDONLY) == -1);
    CHECK(errno == ENOENT);
    errno = 0;
    CHECK(quarn_fopen(NULL, "rb") == NULL);
    CHECK(errno == EINVAL);
}

static void own_read_on_a_quarn_descriptor(void)
{
    char text[64] = {0};
    const int descriptor = quarn_open(FILE_NAME, _O_RDONLY | _O_BINARY);
    CHECK(descriptor >= 0);
    if (descriptor < 0)
        return;
    CHECK(_read(descriptor, text, sizeof text - 1) == (int)strlen(TEXT));
    CHECK(strcmp(text, TEXT) == 0);
    CHECK(_close(descriptor) == 0);

    const int created =
        quarn_open(FOLDER u8"/δ_二.bin", _O_CREAT | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    CHECK(created >= 0);
    CHECK(_write(created, "abc", 3) == 3);
    CHECK(_close(created) == 0);
}

static void lists_a_utf8_folder(void)
{
    int seen_text = 0;
    int seen_binary = 0;
    int entries = 0;
    struct quarn_dirent* entry;
    quarn_DIR* listing = quarn_opendir(FOLDER);
    CHECK(listing != NULL);
    if (listing == NULL)
        return;
    while ((entry = quarn_readdir(listing)) != NULL) {
        ++entries;
        seen_text += strcmp(entry->d_name, u8"αρχείο_文件.txt") == 0;
        seen_binary += strcmp(entry->d_name, u8"δ_二.bin") == 0;
        CHECK(entry->d_namlen == strlen(entry->d_name));
    }
    CHECK(quarn_closedir(listing) == 0);
    /* "." and ".." besides the two files. */
    CHECK(entries == 4 && seen_text == 1 && seen_binary == 1);

    errno = 0;
    CHECK(quarn_opendir(FOLDER u8"/λείπει") == NULL && errno == ENOENT);
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "console") == 0) {
        quarn_printf("%s %d\n", u8"Ελληνικά 漢字 かな", 42);
        quarn_fputs(u8"τέλος 終\n", stdout);
        return 0;
    }
    CHECK(quarn_mkdir(FOLDER) == 0);
    own_stdio_on_a_quarn_stream();
    errno_is_the_programs();
    own_read_on_a_quarn_descriptor();
    lists_a_utf8_folder();
    printf("%s\n", failures == 0 ? "passed" : "FAILED");
    return failures;
}
