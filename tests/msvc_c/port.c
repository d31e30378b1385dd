/* An MSVC-style C program in the run-time's own names, with the port header
   force-included (-include, /FI in MSVC's terms): each name means quarn's
   UTF-8 function, and every result is looked up again through the wide
   functions of the program's own run-time. It works in its current folder
   and leaves a file for the driver to look at. */
#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <wchar.h>

#include "c_check.h"

#if !defined(QUARN_NARROWIO_PORT_H)
#error the port header is not force-included
#endif

#define FOLDER u8"port_Ελληνικά_漢字"
#define WFOLDER L"port_Ελληνικά_漢字"
#define FILE_NAME u8"αρχείο 文件.txt"
#define WFILE_NAME L"αρχείο 文件.txt"

static int exists(const wchar_t* name)
{
    struct _stat64 record;
    return _wstat64(name, &record) == 0;
}

static void files_and_folders(void)
{
    char cwd[1024];
    char line[64];
    struct _stat64 large;
    struct _stat small;
    struct stat posix;
    struct _utimbuf times = {1000000000, 1100000000};
    FILE* stream;
    /* Taken by address, as a table of operations would. */
    FILE* (*open_stream)(const char*, const char*) = &fopen;

    CHECK(_mkdir(FOLDER) == 0 && exists(WFOLDER));
    CHECK(_chdir(FOLDER) == 0);
    CHECK(_getcwd(cwd, sizeof cwd) == cwd && strstr(cwd, FOLDER) != NULL);

    stream = open_stream(FILE_NAME, "w");
    CHECK(stream != NULL);
    if (stream != NULL) {
        CHECK(fprintf(stream, "%s %d\n", u8"κείμενο 字", 42) > 0);
        CHECK(fclose(stream) == 0);
    }
    CHECK(exists(WFILE_NAME));
    stream = fopen(FILE_NAME, "r");
    CHECK(stream != NULL);
    if (stream != NULL) {
        CHECK(fgets(line, sizeof line, stream) != NULL && strcmp(line, u8"κείμενο 字 42\n") == 0);
        CHECK(fclose(stream) == 0);
    }

    /* The text, and a line end that became CR LF. */
    const long long size = (long long)strlen(u8"κείμενο 字 42") + 2;
    CHECK(_stat64(FILE_NAME, &large) == 0 && large.st_size == size);
    CHECK(_stat(FILE_NAME, &small) == 0 && small.st_size == size);
    CHECK(stat(FILE_NAME, &posix) == 0 && posix.st_size == size);
    CHECK(_stati64(FILE_NAME, &large) == 0 && (large.st_mode & _S_IFREG) != 0);

    const int descriptor = _open(FILE_NAME, _O_RDONLY | _O_BINARY);
    CHECK(descriptor >= 0);
    if (descriptor >= 0) {
        CHECK(_read(descriptor, line, 7) == 7 && memcmp(line, u8"κεί", 6) == 0);
        CHECK(_close(descriptor) == 0);
    }

    CHECK(_utime(FILE_NAME, &times) == 0);
    CHECK(_wstat64(WFILE_NAME, &large) == 0 && large.st_mtime == 1100000000);
    CHECK(_access(FILE_NAME, 06) == 0);
    CHECK(_chmod(FILE_NAME, _S_IREAD) == 0 && _access(FILE_NAME, 02) == -1 && errno == EACCES);
    CHECK(_chmod(FILE_NAME, _S_IREAD | _S_IWRITE) == 0);

    char* full = _fullpath(NULL, u8"κάτι", 0);
    CHECK(full != NULL && strstr(full, FOLDER u8"\\κάτι") != NULL);
    free(full);

    CHECK(rename(FILE_NAME, u8"νέο 新.txt") == 0 && exists(L"νέο 新.txt") && !exists(WFILE_NAME));
    CHECK(_unlink(u8"νέο 新.txt") == 0 && !exists(L"νέο 新.txt"));
    errno = 0;
    CHECK(remove(u8"νέο 新.txt") == -1 && errno == ENOENT);
    CHECK(_chdir("..") == 0 && _rmdir(FOLDER) == 0 && !exists(WFOLDER));
}

static void environment_and_commands(void)
{
    char* (*lookup)(const char*) = &getenv;
    CHECK(_putenv(u8"QUARN_MSVC_ΚΛΕΙΔΙ=τιμή 値") == 0);
    const char* value = lookup(u8"QUARN_MSVC_ΚΛΕΙΔΙ");
    CHECK(value != NULL && strcmp(value, u8"τιμή 値") == 0);
    FILE* pipe = _popen("cmd /c exit 5", "r");
    CHECK(pipe != NULL && _pclose(pipe) == 5);
}

/* Left for the driver: a name the Linux side sees in UTF-8. */
static void leave_a_file(void)
{
    FILE* stream = fopen(u8"αφήνω_留下.txt", "wb");
    CHECK(stream != NULL);
    if (stream != NULL) {
        CHECK(fputs(u8"μένει\n", stream) >= 0);
        CHECK(fclose(stream) == 0);
    }
}

int main(void)
{
    files_and_folders();
    environment_and_commands();
    leave_a_file();
    printf("%s\n", failures == 0 ? "passed" : "FAILED");
    return failures;
}
