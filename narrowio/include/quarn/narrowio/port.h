#ifndef QUARN_NARROWIO_PORT_H
#define QUARN_NARROWIO_PORT_H

/* Force-included (-include quarn/narrowio/port.h), this makes the C
   run-time's names of a program mean quarn's UTF-8 functions, through
   object-like macros, so that &getenv is mapped as a call is.

   It first includes every system header that declares one of those names,
   so that each is declared under its own name before the macros exist and a
   later #include of it changes nothing. A feature macro (_FILE_OFFSET_BITS,
   __USE_MINGW_ANSI_STDIO, _POSIX_C_SOURCE, ...) therefore takes effect only
   when it comes from the command line (-D), not from a #define in the
   program's first file.

   In C every name is mapped. In C++ the names of the C and C++ standard
   libraries are not: libstdc++'s <cstdio> and <cstdlib> #undef them, and
   open, remove, rename, stat are also names of members and of std::
   functions; the guide lists them with their quarn::narrowio spelling. */

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utime.h>
/* MinGW's POSIX headers, which MSVC's run-time has not: there the listing
   is quarn's own, and the POSIX utime record comes from <sys/utime.h>. */
#if !defined(_MSC_VER)
#include <dirent.h>
#include <unistd.h>
#include <utime.h>
#endif

#include <quarn/narrowio.h>

/* The C++ interface is built by g++ against libstdc++: an MSVC-style C++
   program gets the C functions alone. */
#if defined(__cplusplus) && !defined(_MSC_VER)
#include <quarn/narrowio.hpp>

#if defined(QUARN_NARROWIO_CHAR8)
// The char8_t forms of the C++ functions, under the mapped names: u8"..."
// text is char8_t in C++20.
template <quarn::narrowio::detail::utf8_char Command, quarn::narrowio::detail::utf8_char Mode>
requires quarn::narrowio::detail::any_char8<Command, Mode> std::FILE*
quarn_popen(const Command* command, const Mode* mode)
{
    return quarn::narrowio::popen(command, mode);
}
inline int quarn_mkdir(const char8_t* name)
{
    return quarn::narrowio::mkdir(name);
}
inline int quarn_mkdir(const char8_t* name, int mode)
{
    return quarn::narrowio::mkdir(name, mode);
}
inline int quarn_rmdir(const char8_t* name)
{
    return quarn::narrowio::rmdir(name);
}
inline int quarn_chdir(const char8_t* name)
{
    return quarn::narrowio::chdir(name);
}
inline char* quarn_fullpath(char* buffer, const char8_t* name, std::size_t size)
{
    return quarn::narrowio::fullpath(buffer, name, size);
}
inline int quarn_access(const char8_t* name, int mode)
{
    return quarn::narrowio::access(name, mode);
}
inline int quarn_chmod(const char8_t* name, int mode)
{
    return quarn::narrowio::chmod(name, mode);
}
inline int quarn_unlink(const char8_t* name)
{
    return quarn::narrowio::unlink(name);
}
inline int quarn_utime(const char8_t* name, const struct _utimbuf* times)
{
    return quarn::narrowio::utime(name, times);
}
inline int quarn_utime_posix(const char8_t* name, const struct utimbuf* times)
{
    return quarn::narrowio::utime(name, times);
}
inline int quarn_open(const char8_t* name, int flags, int mode = 0)
{
    return quarn::narrowio::open(name, flags, mode);
}
template <quarn::narrowio::detail::utf8_char Folder, quarn::narrowio::detail::utf8_char Prefix>
requires quarn::narrowio::detail::any_char8<Folder, Prefix>
char* quarn_tempnam(const Folder* folder, const Prefix* prefix)
{
    return quarn::narrowio::tempnam(folder, prefix);
}
inline quarn_DIR* quarn_opendir(const char8_t* name)
{
    return quarn::narrowio::opendir(name);
}
inline quarn_HMODULE quarn_LoadLibraryA(const char8_t* name)
{
    return quarn_LoadLibraryA(reinterpret_cast<const char*>(name));
}
inline quarn_HMODULE quarn_LoadLibraryExA(const char8_t* name, quarn_HANDLE file, quarn_DWORD flags)
{
    return quarn_LoadLibraryExA(reinterpret_cast<const char*>(name), file, flags);
}
#endif

// The std::string (and std::u8string) forms of the C++ functions, under the
// mapped names.
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
int quarn_mkdir(const Name& name)
{
    return quarn::narrowio::mkdir(name);
}
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
int quarn_mkdir(const Name& name, int mode)
{
    return quarn::narrowio::mkdir(name, mode);
}
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
int quarn_rmdir(const Name& name)
{
    return quarn::narrowio::rmdir(name);
}
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
int quarn_chdir(const Name& name)
{
    return quarn::narrowio::chdir(name);
}
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
char* quarn_fullpath(char* buffer, const Name& name, std::size_t size)
{
    return quarn::narrowio::fullpath(buffer, name, size);
}
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
int quarn_access(const Name& name, int mode)
{
    return quarn::narrowio::access(name, mode);
}
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
int quarn_chmod(const Name& name, int mode)
{
    return quarn::narrowio::chmod(name, mode);
}
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
int quarn_unlink(const Name& name)
{
    return quarn::narrowio::unlink(name);
}
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
int quarn_utime(const Name& name, const struct _utimbuf* times)
{
    return quarn::narrowio::utime(name, times);
}
#if !defined(NO_OLDNAMES)
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
int quarn_utime_posix(const Name& name, const struct utimbuf* times)
{
    return quarn::narrowio::utime(name, times);
}
#endif
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
int quarn_open(const Name& name, int flags, int mode = 0)
{
    return quarn::narrowio::open(name, flags, mode);
}
template <typename Name, quarn::narrowio::detail::if_name_string<Name> = 0>
quarn_DIR* quarn_opendir(const Name& name)
{
    return quarn::narrowio::opendir(name);
}
template <typename Folder, typename Prefix,
          quarn::narrowio::detail::if_name_string<Folder, Prefix> = 0>
char* quarn_tempnam(const Folder& folder, const Prefix& prefix)
{
    return quarn::narrowio::tempnam(folder, prefix);
}
#endif

/* Names that are not part of standard C or C++: mapped in both. */
#undef popen
#undef pclose
#undef access
#define popen quarn_popen
#define _popen quarn_popen
#define pclose quarn_pclose
#define _pclose quarn_pclose
#define mkdir quarn_mkdir
#define _mkdir quarn_mkdir
#define rmdir quarn_rmdir
#define _rmdir quarn_rmdir
#define chdir quarn_chdir
#define _chdir quarn_chdir
#define getcwd quarn_getcwd
#define _getcwd quarn_getcwd
#define _fullpath quarn_fullpath
#define access quarn_access
#define _access quarn_access
#define chmod quarn_chmod
#define _chmod quarn_chmod
#define unlink quarn_unlink
#define _unlink quarn_unlink
#define utime quarn_utime_posix
#define _utime quarn_utime
#define _open quarn_open
#define tempnam quarn_tempnam
#define _tempnam quarn_tempnam
#define DIR quarn_DIR
#define dirent quarn_dirent
#define opendir quarn_opendir
#define readdir quarn_readdir
#define rewinddir quarn_rewinddir
#define telldir quarn_telldir
#define seekdir quarn_seekdir
#define closedir quarn_closedir
#define GetModuleFileNameA quarn_GetModuleFileNameA
#define LoadLibraryA quarn_LoadLibraryA
#define LoadLibraryExA quarn_LoadLibraryExA
/* MinGW's fopen64, a function of its own (zip tools call it), is fopen with
   a name that no standard header takes back. */
#define fopen64 quarn_fopen
/* The Windows A functions of quarn/narrowio/win32.h. <windows.h>, included
   after this header, declares them again under these names, with its own
   types, which are the same. */
#include <quarn/narrowio/win32.h>
#define CreateFileA quarn_CreateFileA
#define GetFileAttributesA quarn_GetFileAttributesA
#define GetFileAttributesExA quarn_GetFileAttributesExA
#define SetFileAttributesA quarn_SetFileAttributesA
#define DeleteFileA quarn_DeleteFileA
#define MoveFileA quarn_MoveFileA
#define MoveFileExA quarn_MoveFileExA
#define CopyFileA quarn_CopyFileA
#define CreateDirectoryA quarn_CreateDirectoryA
#define RemoveDirectoryA quarn_RemoveDirectoryA
#define GetCurrentDirectoryA quarn_GetCurrentDirectoryA
#define SetCurrentDirectoryA quarn_SetCurrentDirectoryA
#define GetFullPathNameA quarn_GetFullPathNameA
#define GetTempPathA quarn_GetTempPathA
#define GetTempFileNameA quarn_GetTempFileNameA
#define GetLongPathNameA quarn_GetLongPathNameA
#define GetShortPathNameA quarn_GetShortPathNameA
#define FindFirstFileA quarn_FindFirstFileA
#define FindFirstFileExA quarn_FindFirstFileExA
#define FindNextFileA quarn_FindNextFileA
#define GetEnvironmentVariableA quarn_GetEnvironmentVariableA
#define SetEnvironmentVariableA quarn_SetEnvironmentVariableA
#define ExpandEnvironmentStringsA quarn_ExpandEnvironmentStringsA
#define GetCommandLineA quarn_GetCommandLineA
#define GetStartupInfoA quarn_GetStartupInfoA
#define CreateProcessA quarn_CreateProcessA
#define GetModuleHandleA quarn_GetModuleHandleA
#define FormatMessageA quarn_FormatMessageA
#define OutputDebugStringA quarn_OutputDebugStringA
#define MessageBoxA quarn_MessageBoxA
#define ShellExecuteA quarn_ShellExecuteA

#ifdef __cplusplus

#if !defined(_MSC_VER)
/* quarn::narrowio::mkdir and the like, spelt after this header, now name
   the C functions. */
namespace quarn::narrowio {
using ::quarn_access;
using ::quarn_chdir;
using ::quarn_chmod;
using ::quarn_closedir;
using ::quarn_DIR;
using ::quarn_dirent;
using ::quarn_fullpath;
using ::quarn_getcwd;
using ::quarn_GetModuleFileNameA;
using ::quarn_LoadLibraryA;
using ::quarn_LoadLibraryExA;
using ::quarn_mkdir;
using ::quarn_open;
using ::quarn_opendir;
using ::quarn_pclose;
using ::quarn_popen;
using ::quarn_readdir;
using ::quarn_rewinddir;
using ::quarn_rmdir;
using ::quarn_seekdir;
using ::quarn_telldir;
using ::quarn_tempnam;
using ::quarn_unlink;
using ::quarn_utime;
using ::quarn_utime_posix;
} // namespace quarn::narrowio
#endif

#else

/* The names of standard C and the rest of MinGW's, in C only. */
#undef fopen
#undef freopen
#undef remove
#undef rename
#undef getenv
#undef system
#undef tmpfile
#undef tmpnam
#undef printf
#undef fprintf
#undef vprintf
#undef vfprintf
#undef puts
#undef fputs
#undef fputc
#undef putc
#undef putchar
#undef fwrite
#undef fflush
#undef fgets
#undef fgetc
#undef getc
#undef getchar
#undef ungetc
#undef fread
#undef feof
#undef ferror
#undef clearerr
#undef setvbuf
/* In C++ std::getenv stays the run-time's, which sees only its own copy of
   the environment: the functions that change the environment are mapped
   only where getenv is too. */
#define setenv quarn_setenv
#define unsetenv quarn_unsetenv
#define putenv quarn_putenv
#define _putenv quarn_putenv
#define fopen quarn_fopen
#define freopen quarn_freopen
#define remove quarn_remove
#define rename quarn_rename
#define getenv quarn_getenv
#define system quarn_system
#define tmpfile quarn_tmpfile
#define tmpnam quarn_tmpnam
/* Wine's MSVC headers spell open as a macro for _open. */
#undef open
#define open quarn_open
#define printf quarn_printf
#define fprintf quarn_fprintf
#define vprintf quarn_vprintf
#define vfprintf quarn_vfprintf
#define puts quarn_puts
#define fputs quarn_fputs
#define fputc quarn_fputc
#define putc quarn_putc
#define putchar quarn_putchar
#define fwrite quarn_fwrite
#define fflush quarn_fflush
#define fgets quarn_fgets
#define fgetc quarn_fgetc
#define getc quarn_getc
#define getchar quarn_getchar
#define ungetc quarn_ungetc
#define fread quarn_fread
#define feof quarn_feof
#define ferror quarn_ferror
#define clearerr quarn_clearerr
#define setvbuf quarn_setvbuf

/* The stat functions share their names with their records (struct stat,
   struct _stat64), which an object-like macro would rename too: these are
   function-like, and &stat is not mapped. With _FILE_OFFSET_BITS=64, stat
   stays <sys/stat.h>'s macro for _stat64, which leads here as well. */
#if !defined(stat) && !defined(NO_OLDNAMES)
#define stat(name, record) quarn_stat(name, record)
#endif
#define _stat64(name, record) quarn_stat64(name, record)
#define _stat64i32(name, record) quarn_stat64i32(name, record)

#endif

#endif
