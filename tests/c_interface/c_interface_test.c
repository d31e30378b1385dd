/* The C interface from a C11 program, with its own FILE*, DIR* and
   descriptors; every result is looked up again under its UTF-16 name. */
#include <quarn/narrowio.h>

#if defined(_WINDOWS_) || defined(_WINDEF_) || defined(_WINBASE_)
#error <quarn/narrowio.h> brought in a Windows header
#endif

/* <windows.h> after it: its HMODULE and DWORD are the header's types. */
#include "check.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Each name is spelled twice, narrow for the library and wide for the system. The compiler encodes
   both, so the library's conversion is checked against an independent one; change the two
   spellings together. */
#define FOLDER u8"c_Ελληνικά_漢字_😀"
#define WFOLDER L"c_Ελληνικά_漢字_😀"
#define FILE_NAME u8"αρχείο 文件 🎉.txt"
#define WFILE_NAME L"αρχείο 文件 🎉.txt"

/* Needs a working folder without FOLDER in it, as the first check creates it. The later steps use
   relative names inside that folder and depend on the chdir. */
static void files_and_folders(void)
{
    struct _stat64 wide_record;
    CHECK(quarn_mkdir(FOLDER) == 0);
    CHECK(_wstat64(WFOLDER, &wide_record) == 0 && (wide_record.st_mode & _S_IFDIR) != 0);
    CHECK(quarn_chdir(FOLDER) == 0);

    /* Given no buffer, the call returns memory that the caller owns and frees. */
    char* cwd = quarn_getcwd(NULL, 0);
    CHECK(cwd != NULL && strstr(cwd, FOLDER) != NULL);
    free(cwd);

    FILE* stream = quarn_fopen(FILE_NAME, "wb");
    CHECK(stream != NULL);
    if (stream != NULL) {
        /* Buffering has to be set before the first output on the stream. */
        CHECK(quarn_setvbuf(stream, NULL, _IOFBF, 4096) == 0);
        /* The result counts bytes, not characters: 14 for the seven Greek letters, 3 for the space
           and 42, 5 for the space and 1.50, so 22. The fputs adds 1 + 4 bytes, which gives the 27
           that the stat checks expect. */
        CHECK(quarn_fprintf(stream, "%s %d %.2f", u8"κείμενο", 42, 1.5) == 22);
        CHECK(quarn_fputs(u8" 😀", stream) >= 0);
        fclose(stream);
    }
    FILE* wide_stream = _wfopen(WFILE_NAME, L"rb");
    CHECK(wide_stream != NULL);
    if (wide_stream != NULL) {
        /* Zeroed and filled with at most 63 bytes, so strcmp finds a terminator. */
        char text[64] = {0};
        CHECK(fread(text, 1, sizeof text - 1, wide_stream) == strlen(u8"κείμενο 42 1.50 😀"));
        CHECK(strcmp(text, u8"κείμενο 42 1.50 😀") == 0);
        fclose(wide_stream);
    }

    struct _stat64 record;
    CHECK(quarn_stat64(FILE_NAME, &record) == 0 && record.st_size == 27);
    struct stat posix_record;
    CHECK(quarn_stat(FILE_NAME, &posix_record) == 0 && posix_record.st_size == 27);

    /* _O_CREAT makes the permission argument count. With _S_IWRITE the file is not read-only,
       which the access check below needs: its mode 6 asks for reading and writing. */
    const int descriptor =
        quarn_open(u8"δ.bin", _O_CREAT | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    CHECK(descriptor >= 0);
    CHECK(_write(descriptor, "abc", 3) == 3);
    CHECK(_close(descriptor) == 0);
    CHECK(_wstat64(L"δ.bin", &wide_record) == 0 && wide_record.st_size == 3);
    CHECK(quarn_access(u8"δ.bin", 6) == 0);

    quarn_DIR* listing = quarn_opendir(".");
    CHECK(listing != NULL);
    /* An entry matches at most one of the two names and others add 0, so a sum of 2 means both
       files were listed. */
    int seen = 0;
    if (listing != NULL) {
        struct quarn_dirent* entry;
        while ((entry = quarn_readdir(listing)) != NULL)
            seen += same_text(entry->d_name, WFILE_NAME) + same_text(entry->d_name, L"δ.bin");
        CHECK(quarn_closedir(listing) == 0);
    }
    CHECK(seen == 2);

    CHECK(quarn_rename(u8"δ.bin", u8"ε.bin") == 0);
    CHECK(_waccess(L"ε.bin", 0) == 0 && _waccess(L"δ.bin", 0) == -1);
    CHECK(quarn_unlink(u8"ε.bin") == 0 && _waccess(L"ε.bin", 0) == -1);
    CHECK(quarn_remove(FILE_NAME) == 0 && _waccess(WFILE_NAME, 0) == -1);
    /* Windows does not remove a process's current folder, nor rmdir one that still has files, so
       the files go first and then the program steps out. */
    CHECK(quarn_chdir("..") == 0);
    CHECK(quarn_rmdir(FOLDER) == 0 && _waccess(WFOLDER, 0) == -1);

    /* Cleared before each call, or the EINVAL of the call before would satisfy the next check. */
    errno = 0;
    CHECK(quarn_fopen(NULL, "r") == NULL && errno == EINVAL);
    errno = 0;
    CHECK(quarn_opendir(NULL) == NULL && errno == EINVAL);
    errno = 0;
    CHECK(quarn_mkdir(NULL) == -1 && errno == EINVAL);
    errno = 0;
    CHECK(quarn_stat64(".", NULL) == -1 && errno == EINVAL);
    errno = 0;
    CHECK(quarn_stat64i32(".", NULL) == -1 && errno == EINVAL);
    errno = 0;
    CHECK(quarn_stat(".", NULL) == -1 && errno == EINVAL);
}

static void environment(void)
{
    CHECK(quarn_setenv(u8"QUARN_C_ΚΛΕΙΔΙ", u8"τιμή 値 😀", 1) == 0);
    wchar_t wide[64];
    /* Asks the system for the process's environment, not the run-time's copy; 0 would mean the
       variable is missing or empty. */
    CHECK(GetEnvironmentVariableW(L"QUARN_C_ΚΛΕΙΔΙ", wide, 64) > 0 &&
          wcscmp(wide, L"τιμή 値 😀") == 0);
    const char* value = quarn_getenv(u8"QUARN_C_ΚΛΕΙΔΙ");
    CHECK(value != NULL && strcmp(value, u8"τιμή 値 😀") == 0);
    CHECK(quarn_unsetenv(u8"QUARN_C_ΚΛΕΙΔΙ") == 0 && quarn_getenv(u8"QUARN_C_ΚΛΕΙΔΙ") == NULL);
    CHECK(quarn_argc() >= 1 && quarn_argv()[quarn_argc()] == NULL);

    /* The exit code comes back as it is, 3, not shifted into a POSIX wait status, which would be
       768. */
    FILE* pipe = quarn_popen("cmd /c exit 3", "r");
    CHECK(pipe != NULL);
    if (pipe != NULL)
        CHECK(quarn_pclose(pipe) == 3);
    FILE* temporary = quarn_tmpfile();
    CHECK(temporary != NULL);
    if (temporary != NULL)
        fclose(temporary);
}

int main(void)
{
    files_and_folders();
    environment();
    quarn_printf("%s %s\n", failures == 0 ? "passed" : "FAILED", u8"Καλημέρα");
    return failures;
}
