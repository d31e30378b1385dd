#ifndef QUARN_NARROWIO_H
#define QUARN_NARROWIO_H

/* The UTF-8 run-time functions of quarn_narrowio for C (C11 or later) and
   C++: each quarn_X behaves as quarn::narrowio::X, with the stream, listing
   and descriptor types of the program's own run-time; where the C++ function
   would throw std::bad_alloc, the C one returns its failure value with errno
   ENOMEM (the Windows functions: ERROR_NOT_ENOUGH_MEMORY). No Windows header
   is included: the three Windows functions use types of the same shape. */

#include <quarn/narrowio/code_page.h>
#include <quarn/narrowio/dirent.h>

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utime.h>

#if defined(QUARN_NARROWIO_BUILDING)
#define QUARN_NARROWIO_C_API __declspec(dllexport)
#else
#define QUARN_NARROWIO_C_API __declspec(dllimport)
#endif

#if defined(__MINGW_PRINTF_FORMAT)
#define QUARN_NARROWIO_C_PRINTF(format_index, first_argument)                                      \
    __attribute__((__format__(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#elif defined(__GNUC__)
#define QUARN_NARROWIO_C_PRINTF(format_index, first_argument)                                      \
    __attribute__((__format__(__printf__, format_index, first_argument)))
#else
#define QUARN_NARROWIO_C_PRINTF(format_index, first_argument)
#endif

/* <stdio.h> renames popen and pclose, and with _FILE_OFFSET_BITS=64
   <sys/stat.h> renames stat; the names declared here keep their own. */
#pragma push_macro("popen")
#pragma push_macro("pclose")
#pragma push_macro("stat")
#if defined(stat)
#define QUARN_NARROWIO_STAT_IS_64 1
#endif
#undef popen
#undef pclose
#undef stat

#ifdef __cplusplus
extern "C" {
#endif

/* Files (files.hpp). */
QUARN_NARROWIO_C_API FILE* quarn_fopen(const char* name, const char* mode);
QUARN_NARROWIO_C_API FILE* quarn_freopen(const char* name, const char* mode, FILE* stream);
QUARN_NARROWIO_C_API int quarn_remove(const char* name);
QUARN_NARROWIO_C_API int quarn_rename(const char* old_name, const char* new_name);
QUARN_NARROWIO_C_API int quarn_unlink(const char* name);
QUARN_NARROWIO_C_API int quarn_access(const char* name, int mode);
QUARN_NARROWIO_C_API int quarn_chmod(const char* name, int mode);
QUARN_NARROWIO_C_API int quarn_utime(const char* name, const struct _utimbuf* times);
/* The third argument, an int mode, is read only when `flags` hold _O_CREAT. */
QUARN_NARROWIO_C_API int quarn_open(const char* name, int flags, ...);
QUARN_NARROWIO_C_API FILE* quarn_tmpfile(void);
QUARN_NARROWIO_C_API char* quarn_tmpnam(char* buffer);
QUARN_NARROWIO_C_API char* quarn_tempnam(const char* folder, const char* prefix);
QUARN_NARROWIO_C_API int quarn_stat64(const char* name, struct _stat64* record);
QUARN_NARROWIO_C_API int quarn_stat64i32(const char* name, struct _stat64i32* record);

#if !defined(NO_OLDNAMES)
/* utime with the POSIX name of the record. The times are copied rather than
   the pointer cast: a record read through another type breaks the rules of
   strict aliasing, which a program's optimiser relies on. */
static inline int quarn_utime_posix(const char* name, const struct utimbuf* times)
{
    struct _utimbuf own;
    if (times == NULL)
        return quarn_utime(name, NULL);
    own.actime = times->actime;
    own.modtime = times->modtime;
    return quarn_utime(name, &own);
}

/* struct stat: _stat64 where _FILE_OFFSET_BITS=64 renames it, otherwise a
   record of _stat64i32's layout under another type, filled by copy for the
   same reason. */
#if defined(QUARN_NARROWIO_STAT_IS_64)
static inline int quarn_stat(const char* name, struct _stat64* record)
{
    return quarn_stat64(name, record);
}
#else
static inline int quarn_stat(const char* name, struct stat* record)
{
    struct _stat64i32 own;
    int result;
    if (record == NULL)
        return quarn_stat64i32(name, NULL);
    result = quarn_stat64i32(name, &own);
    if (result == 0)
        memcpy(record, &own, sizeof own);
    return result;
}
#endif
#endif

/* Folders (folders.hpp). A mode argument after the name, as POSIX has it,
   is accepted and ignored. */
QUARN_NARROWIO_C_API int quarn_mkdir(const char* name, ...);
QUARN_NARROWIO_C_API int quarn_rmdir(const char* name);
QUARN_NARROWIO_C_API int quarn_chdir(const char* name);
QUARN_NARROWIO_C_API char* quarn_getcwd(char* buffer, int size);
QUARN_NARROWIO_C_API char* quarn_fullpath(char* buffer, const char* name, size_t size);
QUARN_NARROWIO_C_API quarn_DIR* quarn_opendir(const char* name);
QUARN_NARROWIO_C_API struct quarn_dirent* quarn_readdir(quarn_DIR* listing);
QUARN_NARROWIO_C_API void quarn_rewinddir(quarn_DIR* listing);
QUARN_NARROWIO_C_API long quarn_telldir(quarn_DIR* listing);
QUARN_NARROWIO_C_API void quarn_seekdir(quarn_DIR* listing, long position);
QUARN_NARROWIO_C_API int quarn_closedir(quarn_DIR* listing);

/* Environment and commands (environment.hpp, arguments.hpp). */
QUARN_NARROWIO_C_API char* quarn_getenv(const char* name);
QUARN_NARROWIO_C_API int quarn_setenv(const char* name, const char* value, int overwrite);
QUARN_NARROWIO_C_API int quarn_unsetenv(const char* name);
QUARN_NARROWIO_C_API int quarn_putenv(char* string);
QUARN_NARROWIO_C_API int quarn_system(const char* command);
QUARN_NARROWIO_C_API FILE* quarn_popen(const char* command, const char* mode);
QUARN_NARROWIO_C_API int quarn_pclose(FILE* stream);
QUARN_NARROWIO_C_API int quarn_argc(void);
QUARN_NARROWIO_C_API char** quarn_argv(void);

/* The executable and other modules, with the signatures of the Windows
   functions of the same name but UTF-8 names: HMODULE, DWORD and HANDLE are
   these types in <windows.h>. A buffer too small for the whole path of
   quarn_GetModuleFileNameA gets as many whole characters as fit and its
   terminator, and the result is `size`, with the last error
   ERROR_INSUFFICIENT_BUFFER, as Windows does. */
typedef struct HINSTANCE__* quarn_HMODULE;
typedef unsigned long quarn_DWORD;
typedef void* quarn_HANDLE;

QUARN_NARROWIO_C_API quarn_DWORD quarn_GetModuleFileNameA(quarn_HMODULE module, char* buffer,
                                                          quarn_DWORD size);
QUARN_NARROWIO_C_API quarn_HMODULE quarn_LoadLibraryA(const char* name);
QUARN_NARROWIO_C_API quarn_HMODULE quarn_LoadLibraryExA(const char* name, quarn_HANDLE file,
                                                        quarn_DWORD flags);

/* Console stdio (stdio.hpp): on stdout, stderr and stdin at a console the
   text is UTF-8; on any other stream each is the run-time's own function. */
QUARN_NARROWIO_C_API int quarn_puts(const char* text);
QUARN_NARROWIO_C_API int quarn_fputs(const char* text, FILE* stream);
QUARN_NARROWIO_C_API int quarn_fputc(int c, FILE* stream);
QUARN_NARROWIO_C_API int quarn_putc(int c, FILE* stream);
QUARN_NARROWIO_C_API int quarn_putchar(int c);
QUARN_NARROWIO_C_API size_t quarn_fwrite(const void* data, size_t size, size_t count, FILE* stream);
QUARN_NARROWIO_C_API int quarn_fflush(FILE* stream);
QUARN_NARROWIO_C_API char* quarn_fgets(char* buffer, int size, FILE* stream);
QUARN_NARROWIO_C_API int quarn_fgetc(FILE* stream);
QUARN_NARROWIO_C_API int quarn_getc(FILE* stream);
QUARN_NARROWIO_C_API int quarn_getchar(void);
QUARN_NARROWIO_C_API int quarn_ungetc(int c, FILE* stream);
QUARN_NARROWIO_C_API size_t quarn_fread(void* data, size_t size, size_t count, FILE* stream);
QUARN_NARROWIO_C_API int quarn_feof(FILE* stream);
QUARN_NARROWIO_C_API int quarn_ferror(FILE* stream);
QUARN_NARROWIO_C_API void quarn_clearerr(FILE* stream);
QUARN_NARROWIO_C_API int quarn_setvbuf(FILE* stream, char* buffer, int mode, size_t size);

QUARN_NARROWIO_C_API int quarn_detail_writes_to_console(FILE* stream);
QUARN_NARROWIO_C_API int quarn_detail_write_formatted(FILE* stream, const char* bytes,
                                                      size_t count);
QUARN_NARROWIO_C_API int quarn_detail_invalid_argument(void);

/* The printf family formats here, with the caller's own vsnprintf, so the
   text, the format checks and __USE_MINGW_ANSI_STDIO are the program's. */
QUARN_NARROWIO_C_PRINTF(2, 0)
static inline int quarn_vfprintf(FILE* stream, const char* format, va_list args)
{
    char local[512];
    va_list measured;
    int length;
    char* heap;
    int result;
    if (stream == NULL || format == NULL)
        return quarn_detail_invalid_argument();
    if (!quarn_detail_writes_to_console(stream))
        return vfprintf(stream, format, args);
    va_copy(measured, args);
    length = vsnprintf(local, sizeof local, format, measured);
    va_end(measured);
    if (length < 0)
        return length;
    if ((size_t)length < sizeof local)
        return quarn_detail_write_formatted(stream, local, (size_t)length);
    heap = (char*)malloc((size_t)length + 1);
    if (heap == NULL) {
        errno = ENOMEM;
        return -1;
    }
    vsnprintf(heap, (size_t)length + 1, format, args);
    result = quarn_detail_write_formatted(stream, heap, (size_t)length);
    free(heap);
    return result;
}

QUARN_NARROWIO_C_PRINTF(1, 0)
static inline int quarn_vprintf(const char* format, va_list args)
{
    return quarn_vfprintf(stdout, format, args);
}

QUARN_NARROWIO_C_PRINTF(2, 3)
static inline int quarn_fprintf(FILE* stream, const char* format, ...)
{
    va_list args;
    int result;
    va_start(args, format);
    result = quarn_vfprintf(stream, format, args);
    va_end(args);
    return result;
}

QUARN_NARROWIO_C_PRINTF(1, 2)
static inline int quarn_printf(const char* format, ...)
{
    va_list args;
    int result;
    va_start(args, format);
    result = quarn_vfprintf(stdout, format, args);
    va_end(args);
    return result;
}

#ifdef __cplusplus
}
#endif

#undef QUARN_NARROWIO_STAT_IS_64
#pragma pop_macro("stat")
#pragma pop_macro("pclose")
#pragma pop_macro("popen")

#endif
