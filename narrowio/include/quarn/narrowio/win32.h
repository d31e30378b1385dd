#ifndef QUARN_NARROWIO_WIN32_H
#define QUARN_NARROWIO_WIN32_H

/* UTF-8 versions of the Windows `A` functions that take or give text, for C
   and C++: each quarn_X has the signature of X, converts its text to UTF-16,
   calls the W function and converts what comes back, whatever code page the
   process has. Errors come through GetLastError as the W function set them;
   where memory runs out, ERROR_NOT_ENOUGH_MEMORY.

   A char buffer that Windows sizes in characters is sized here in bytes of
   UTF-8: a text that does not fit is not written, and the result is the size
   it needs with its terminator, with the last error ERROR_INSUFFICIENT_BUFFER.
   Ill-formed UTF-8 becomes U+FFFD, so it names no other file.

   No Windows header is included: the types are those of <windows.h> under
   names of the same shape, and the records are its own, by their tags. The
   two functions whose arguments are enumerations of <windows.h> are declared
   here only after it; the port header's names reach them through the
   declarations of <windows.h> itself. */

#include <quarn/narrowio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int quarn_BOOL;
typedef unsigned int quarn_UINT;
typedef struct HWND__* quarn_HWND;

struct _SECURITY_ATTRIBUTES;
struct _WIN32_FIND_DATAA;
struct _STARTUPINFOA;
struct _PROCESS_INFORMATION;

/* Files. */
QUARN_NARROWIO_C_API quarn_HANDLE quarn_CreateFileA(const char* name, quarn_DWORD access,
                                                    quarn_DWORD share,
                                                    struct _SECURITY_ATTRIBUTES* security,
                                                    quarn_DWORD disposition, quarn_DWORD flags,
                                                    quarn_HANDLE template_file);
QUARN_NARROWIO_C_API quarn_DWORD quarn_GetFileAttributesA(const char* name);
QUARN_NARROWIO_C_API quarn_BOOL quarn_SetFileAttributesA(const char* name, quarn_DWORD attributes);
QUARN_NARROWIO_C_API quarn_BOOL quarn_DeleteFileA(const char* name);
QUARN_NARROWIO_C_API quarn_BOOL quarn_MoveFileA(const char* name, const char* new_name);
QUARN_NARROWIO_C_API quarn_BOOL quarn_MoveFileExA(const char* name, const char* new_name,
                                                  quarn_DWORD flags);
QUARN_NARROWIO_C_API quarn_BOOL quarn_CopyFileA(const char* name, const char* new_name,
                                                quarn_BOOL fail_if_exists);

/* Folders. */
QUARN_NARROWIO_C_API quarn_BOOL quarn_CreateDirectoryA(const char* name,
                                                       struct _SECURITY_ATTRIBUTES* security);
QUARN_NARROWIO_C_API quarn_BOOL quarn_RemoveDirectoryA(const char* name);
QUARN_NARROWIO_C_API quarn_DWORD quarn_GetCurrentDirectoryA(quarn_DWORD size, char* buffer);
QUARN_NARROWIO_C_API quarn_BOOL quarn_SetCurrentDirectoryA(const char* name);
QUARN_NARROWIO_C_API quarn_DWORD quarn_GetFullPathNameA(const char* name, quarn_DWORD size,
                                                        char* buffer, char** file_part);
QUARN_NARROWIO_C_API quarn_DWORD quarn_GetTempPathA(quarn_DWORD size, char* buffer);
QUARN_NARROWIO_C_API quarn_DWORD quarn_GetLongPathNameA(const char* name, char* buffer,
                                                        quarn_DWORD size);
QUARN_NARROWIO_C_API quarn_DWORD quarn_GetShortPathNameA(const char* name, char* buffer,
                                                         quarn_DWORD size);
/* `buffer` has MAX_PATH (260) bytes, as Windows assumes. A name that needs
   more in UTF-8 fails with ERROR_INSUFFICIENT_BUFFER, and the file that
   Windows made for it (`unique` 0) is removed again. */
QUARN_NARROWIO_C_API quarn_UINT quarn_GetTempFileNameA(const char* folder, const char* prefix,
                                                       quarn_UINT unique, char* buffer);

/* Listings. WIN32_FIND_DATAA's cFileName has 260 bytes, and a name of 255
   UTF-16 units can need 765 in UTF-8. An entry whose name does not fit gets
   its 8.3 name in cFileName (and in cAlternateFileName), which opens the same
   file; on a volume that keeps no 8.3 names, both are empty. The listing goes
   on either way, and quarn_FindDataFileNameA gives the whole name. */
QUARN_NARROWIO_C_API quarn_HANDLE quarn_FindFirstFileA(const char* pattern,
                                                       struct _WIN32_FIND_DATAA* data);
QUARN_NARROWIO_C_API quarn_BOOL quarn_FindNextFileA(quarn_HANDLE find,
                                                    struct _WIN32_FIND_DATAA* data);
/* The whole UTF-8 name of the entry that the calling thread's last
   quarn_FindFirstFileA, quarn_FindFirstFileExA or quarn_FindNextFileA put
   into `data` (for a record filled otherwise, its cFileName), sized as the
   other functions' results are. */
QUARN_NARROWIO_C_API quarn_DWORD quarn_FindDataFileNameA(const struct _WIN32_FIND_DATAA* data,
                                                         char* buffer, quarn_DWORD size);

/* The environment, the command line and processes. CreateProcessA's
   command line, folder, startup record and environment block are UTF-8 (the
   block is passed on as CREATE_UNICODE_ENVIRONMENT; one that has that flag
   already is passed as it is), so the child's arguments are what the parent
   wrote. quarn_GetCommandLineA and quarn_GetStartupInfoA give texts that the
   library keeps, made on the first call. */
QUARN_NARROWIO_C_API quarn_DWORD quarn_GetEnvironmentVariableA(const char* name, char* buffer,
                                                               quarn_DWORD size);
QUARN_NARROWIO_C_API quarn_BOOL quarn_SetEnvironmentVariableA(const char* name, const char* value);
QUARN_NARROWIO_C_API quarn_DWORD quarn_ExpandEnvironmentStringsA(const char* text, char* buffer,
                                                                 quarn_DWORD size);
QUARN_NARROWIO_C_API char* quarn_GetCommandLineA(void);
QUARN_NARROWIO_C_API void quarn_GetStartupInfoA(struct _STARTUPINFOA* startup);
QUARN_NARROWIO_C_API quarn_BOOL quarn_CreateProcessA(const char* application, char* command_line,
                                                     struct _SECURITY_ATTRIBUTES* process_security,
                                                     struct _SECURITY_ATTRIBUTES* thread_security,
                                                     quarn_BOOL inherit_handles, quarn_DWORD flags,
                                                     void* environment, const char* folder,
                                                     struct _STARTUPINFOA* startup,
                                                     struct _PROCESS_INFORMATION* process);

/* Messages and the shell. FormatMessageA's message and its inserts (%1,
   %1!s!, %1!*s!, ...) are UTF-8, and !S!, !ls! and !ws! inserts UTF-16, as
   for the A function; with FORMAT_MESSAGE_ALLOCATE_BUFFER the text is
   LocalAlloc'd, to be freed with LocalFree. A message that does not fit
   `size` bytes fails with ERROR_INSUFFICIENT_BUFFER, as Windows does.
   quarn_MessageBoxA loads user32.dll and quarn_ShellExecuteA shell32.dll on
   their first call, not before. */
QUARN_NARROWIO_C_API quarn_DWORD quarn_FormatMessageA(quarn_DWORD flags, const void* source,
                                                      quarn_DWORD id, quarn_DWORD language,
                                                      char* buffer, quarn_DWORD size,
                                                      va_list* arguments);
QUARN_NARROWIO_C_API void quarn_OutputDebugStringA(const char* text);
QUARN_NARROWIO_C_API int quarn_MessageBoxA(quarn_HWND window, const char* text, const char* caption,
                                           quarn_UINT type);
QUARN_NARROWIO_C_API quarn_HMODULE quarn_ShellExecuteA(quarn_HWND window, const char* operation,
                                                       const char* file, const char* parameters,
                                                       const char* folder, int show);

/* The module of a loaded file name. */
QUARN_NARROWIO_C_API quarn_HMODULE quarn_GetModuleHandleA(const char* name);

#ifdef __cplusplus
}
#endif

#endif

/* Outside the guard: these need the enumerations of <windows.h>, which may
   come after the first inclusion. */
#if defined(_MINWINBASE_) && !defined(QUARN_NARROWIO_WIN32_ENUMERATIONS)
#define QUARN_NARROWIO_WIN32_ENUMERATIONS
#ifdef __cplusplus
extern "C" {
#endif
QUARN_NARROWIO_C_API quarn_HANDLE quarn_FindFirstFileExA(const char* pattern,
                                                         FINDEX_INFO_LEVELS level, void* data,
                                                         FINDEX_SEARCH_OPS search, void* filter,
                                                         quarn_DWORD flags);
QUARN_NARROWIO_C_API quarn_BOOL quarn_GetFileAttributesExA(const char* name,
                                                           GET_FILEEX_INFO_LEVELS level,
                                                           void* information);
#ifdef __cplusplus
}
#endif
#endif
