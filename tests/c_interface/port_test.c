/* An unchanged C program: the run-time's own names, with the port header
   force-included, or (PORT_INCLUDED_LATE) included after system headers.
   Every result is looked up again under its UTF-16 name. */
#if defined(PORT_INCLUDED_LATE)
#include <dirent.h>
#include <quarn/narrowio/port.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>
#endif

#include "check.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

/* Calls the ordinary C, POSIX and Windows names with UTF-8 text and checks through wide functions
   that the intended files, times and modules result. One folder is made, filled, renamed in and
   removed in sequence; a second one holds a copied DLL for the module calls. Both tests add to the
   failure counter that main returns. */
#define FOLDER u8"port_Ελληνικά_漢字_😀"
#define WFOLDER L"port_Ελληνικά_漢字_😀"
#define FILE_NAME u8"αρχείο 文件 🎉.txt"
#define WFILE_NAME L"αρχείο 文件 🎉.txt"

/* True for files and folders alike. The wide call keeps the answer independent of the narrow names
   under test. */
static int exists(const wchar_t* name)
{
    return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
}

/* What a run stopped part-way left behind, which would fail mkdir. */
static void remove_leftovers(void)
{
    /* A run stopped while the file was read-only leaves it undeletable, so write permission is
       restored first. The folder goes last because it must be empty; errors are ignored, since
       usually nothing is there. */
    _wchmod(WFOLDER L"\\" WFILE_NAME, _S_IREAD | _S_IWRITE);
    _wunlink(WFOLDER L"\\" WFILE_NAME);
    _wunlink(WFOLDER L"\\νέο.txt");
    _wrmdir(WFOLDER);
}

static void files_and_folders(void)
{
    remove_leftovers();
    CHECK(mkdir(FOLDER) == 0 && exists(WFOLDER));
    CHECK(chdir(FOLDER) == 0);
    char cwd[1024];
    CHECK(getcwd(cwd, sizeof cwd) == cwd && strstr(cwd, FOLDER) != NULL);

    /* Taken by address, as a table of operations would. */
    FILE* (*open_stream)(const char*, const char*) = &fopen;
    /* A function-like macro does not expand in &fopen, where no parenthesis follows the name, so
       this covers a path that a direct call would not. */
    FILE* stream = open_stream(FILE_NAME, "wb");
    CHECK(stream != NULL);
    if (stream != NULL) {
        /* 1LL << 40 has 32 zero low bits, so an argument cut to 32 bits would print 0 instead of
           1099511627776. */
        CHECK(fprintf(stream, "%s %lld %zu\n", u8"κείμενο", 1LL << 40, sizeof(int)) > 0);
        fclose(stream);
    }
    CHECK(exists(WFILE_NAME));
#if defined(__USE_MINGW_ANSI_STDIO) && __USE_MINGW_ANSI_STDIO
    /* The program's own printf still formats: MinGW's reads a long double,
       the system's would not. */
    char formatted[16] = {0};
    FILE* scratch = tmpfile();
    CHECK(scratch != NULL);
    if (scratch != NULL) {
        CHECK(fprintf(scratch, "%.1Lf", 2.5L) == 3);
        /* C requires a reposition between writing and reading the same stream; without it the read
           below has no defined result. */
        rewind(scratch);
        CHECK(fread(formatted, 1, sizeof formatted - 1, scratch) == 3);
        CHECK(strcmp(formatted, "2.5") == 0);
        fclose(scratch);
    }
#endif
    stream = fopen(FILE_NAME, "rb");
    CHECK(stream != NULL);
    if (stream != NULL) {
        char line[64];
        CHECK(fgets(line, sizeof line, stream) != NULL);
        CHECK(strcmp(line, u8"κείμενο 1099511627776 4\n") == 0);
        fclose(stream);
    }

    struct stat record;
    /* 14 bytes of Greek, 13 digits, a 4, two spaces and the line feed make 31. Binary mode keeps
       the line feed at one byte. */
    CHECK(stat(FILE_NAME, &record) == 0 && record.st_size == 31);
    CHECK(sizeof record.st_size == (EXPECT_LARGE_STAT ? 8 : 4));
    int descriptor = open(FILE_NAME, O_RDONLY);
    CHECK(descriptor >= 0);
    struct stat by_descriptor;
    /* Uses the same struct stat as the call by name, so both must agree on its layout to report
       31. */
    CHECK(fstat(descriptor, &by_descriptor) == 0 && by_descriptor.st_size == 31);
    close(descriptor);

    /* Access time first, modification time second; the values differ so that a swap would show in
       st_mtime. */
    struct utimbuf times = {1000000000, 1100000000};
    CHECK(utime(FILE_NAME, &times) == 0);
    struct _stat64 wide_record;
    CHECK(_wstat64(WFILE_NAME, &wide_record) == 0 && wide_record.st_mtime == 1100000000);
    CHECK(access(FILE_NAME, R_OK | W_OK) == 0);
    CHECK(chmod(FILE_NAME, S_IREAD) == 0 && access(FILE_NAME, W_OK) == -1);
    /* Undoes the read-only state, which would make the remove below fail. */
    CHECK(chmod(FILE_NAME, S_IREAD | S_IWRITE) == 0);

    DIR* listing = opendir(".");
    CHECK(listing != NULL);
    int seen = 0;
    if (listing != NULL) {
        struct dirent* entry;
        while ((entry = readdir(listing)) != NULL)
            seen += same_text(entry->d_name, WFILE_NAME);
        /* The loop ran to the end of the listing, so an entry read after this shows that it really
           started over. */
        rewinddir(listing);
        CHECK(readdir(listing) != NULL);
        closedir(listing);
    }
    CHECK(seen == 1);

    CHECK(rename(FILE_NAME, u8"νέο.txt") == 0 && exists(L"νέο.txt") && !exists(WFILE_NAME));
    CHECK(remove(u8"νέο.txt") == 0 && !exists(L"νέο.txt"));
    /* The name need not exist, but it is resolved against the current folder, so this must precede
       chdir(".."). The result is allocated and freed here. */
    char* full = _fullpath(NULL, u8"κάτι", 0);
    CHECK(full != NULL && strstr(full, FOLDER u8"\\κάτι") != NULL);
    free(full);
    CHECK(chdir("..") == 0 && rmdir(FOLDER) == 0 && !exists(WFOLDER));
}

static void environment_and_modules(void)
{
    char* (*lookup)(const char*) = &getenv;
    CHECK(setenv(u8"QUARN_PORT_ΚΛΕΙΔΙ", u8"τιμή 値", 1) == 0);
    const char* value = lookup(u8"QUARN_PORT_ΚΛΕΙΔΙ");
    CHECK(value != NULL && strcmp(value, u8"τιμή 値") == 0);
    /* Looking up an unchanged variable again gives the same pointer, whether through the function
       pointer or by direct call. */
    CHECK(getenv(u8"QUARN_PORT_ΚΛΕΙΔΙ") == value);
    FILE* pipe = popen("cmd /c exit 5", "r");
    CHECK(pipe != NULL && pclose(pipe) == 5);
    FILE* temporary = tmpfile();
    CHECK(temporary != NULL);
    if (temporary != NULL)
        fclose(temporary);

    const wchar_t* folder = L"port_插件_🔌";
    /* The result is not checked because the folder may remain from an earlier run; the copy then
       overwrites any old DLL, as FALSE allows. */
    CreateDirectoryW(folder, NULL);
    CHECK(CopyFileW(L"../../folders/module_probe.dll", L"port_插件_🔌\\μονάδα.dll", FALSE));
    HMODULE module = LoadLibraryA(u8"port_插件_🔌\\μονάδα.dll");
    CHECK(module != NULL);
    char path[1024];
    /* A null module would yield the path of the program itself, which the strstr then rejects. */
    CHECK(GetModuleFileName(module, path, sizeof path) > 0 &&
          strstr(path, u8"port_插件_🔌\\μονάδα.dll") != NULL);
    /* A loaded DLL cannot be deleted, and its folder cannot be removed until it is empty, so the
       order is unload, delete, remove. */
    FreeLibrary(module);
    DeleteFileW(L"port_插件_🔌\\μονάδα.dll");
    RemoveDirectoryW(folder);
}

int main(void)
{
    /* Comes before any output to stdout, as C requires of setvbuf. Failed checks print to stderr
       and do not disturb this. */
    CHECK(setvbuf(stdout, NULL, _IOLBF, 512) == 0);
    files_and_folders();
    environment_and_modules();
    printf("%s %s\n", failures == 0 ? "passed" : "FAILED", u8"Καλημέρα");
    return failures;
}
