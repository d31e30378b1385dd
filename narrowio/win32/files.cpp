// The UTF-8 `A` functions of files, folders and paths.
// <windows.h> first: the functions that take its enumerations need it.
#include "text.hpp"

#include <quarn/narrowio/win32.h>

#include <type_traits>

// Forwards narrow-text file and path calls to the matching W functions. A name going in is held as
// a w::wide_name for the length of the call; a path coming back is collected by a w::wide_result
// and put into the caller's buffer by its deliver, which also gives the return value. Each body
// runs inside w::guarded, whose first argument is that function's own failure value. The
// temporary-name function converts its result itself, because its buffer has a fixed size and a
// file may have to be undone. The assertions hold the header's typedefs to the Windows types that
// the definitions use.
static_assert(std::is_same_v<quarn_BOOL, BOOL>);
static_assert(std::is_same_v<quarn_UINT, UINT>);

namespace w = quarn::narrowio::win32;

extern "C" {

HANDLE quarn_CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                         DWORD disposition, DWORD flags, HANDLE template_file)
{
    // The failure value is INVALID_HANDLE_VALUE, not null, because that is what callers of
    // CreateFile compare with.
    return w::guarded(INVALID_HANDLE_VALUE, [&] {
        const w::wide_name wide(name);
        return ::CreateFileW(wide.get(), access, share, security, disposition, flags,
                             template_file);
    });
}

DWORD quarn_GetFileAttributesA(const char* name)
{
    // Zero could not serve as the failure value: callers test for INVALID_FILE_ATTRIBUTES.
    return w::guarded(INVALID_FILE_ATTRIBUTES, [&] {
        const w::wide_name wide(name);
        return ::GetFileAttributesW(wide.get());
    });
}

BOOL quarn_GetFileAttributesExA(const char* name, GET_FILEEX_INFO_LEVELS level, void* information)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide(name);
        // `information` goes through as it is, since the attribute record holds numbers and times
        // but no text to convert.
        return ::GetFileAttributesExW(wide.get(), level, information);
    });
}

BOOL quarn_SetFileAttributesA(const char* name, DWORD attributes)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide(name);
        return ::SetFileAttributesW(wide.get(), attributes);
    });
}

BOOL quarn_DeleteFileA(const char* name)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide(name);
        return ::DeleteFileW(wide.get());
    });
}

BOOL quarn_MoveFileA(const char* name, const char* new_name)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide(name);
        const w::wide_name wide_new(new_name);
        return ::MoveFileW(wide.get(), wide_new.get());
    });
}

BOOL quarn_MoveFileExA(const char* name, const char* new_name, DWORD flags)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide(name);
        const w::wide_name wide_new(new_name);
        return ::MoveFileExW(wide.get(), wide_new.get(), flags);
    });
}

BOOL quarn_CopyFileA(const char* name, const char* new_name, BOOL fail_if_exists)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide(name);
        const w::wide_name wide_new(new_name);
        return ::CopyFileW(wide.get(), wide_new.get(), fail_if_exists);
    });
}

BOOL quarn_CreateDirectoryA(const char* name, SECURITY_ATTRIBUTES* security)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide(name);
        return ::CreateDirectoryW(wide.get(), security);
    });
}

BOOL quarn_RemoveDirectoryA(const char* name)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide(name);
        return ::RemoveDirectoryW(wide.get());
    });
}

DWORD quarn_GetCurrentDirectoryA(DWORD size, char* buffer)
{
    return w::guarded(DWORD{0}, [&] {
        // The lambda swaps the arguments: wide_result passes the array first, while this Windows
        // function takes the size first.
        const w::wide_result folder(
            [](wchar_t* array, DWORD units) { return ::GetCurrentDirectoryW(units, array); });
        return folder.deliver(buffer, size);
    });
}

BOOL quarn_SetCurrentDirectoryA(const char* name)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide(name);
        return ::SetCurrentDirectoryW(wide.get());
    });
}

DWORD quarn_GetFullPathNameA(const char* name, DWORD size, char* buffer, char** file_part)
{
    return w::guarded(DWORD{0}, [&] {
        const w::wide_name wide(name);
        // Set by the Windows call to a place inside the array that `path` holds, so it is of use
        // only while `path` lives. It stays null when the full path ends in a backslash and so has
        // no file part.
        wchar_t* wide_part = nullptr;
        const w::wide_result path([&](wchar_t* array, DWORD units) {
            return ::GetFullPathNameW(wide.get(), units, array, &wide_part);
        });
        const DWORD result = path.deliver(buffer, size);
        // A text that fitted gives its length without the terminator, which is below `size`; one
        // that did not gives the size it needs, which is above it. A 12-byte path gives 12 for a
        // size of 13, but 13 for a size of 12. The test of path.get() keeps out a failed call,
        // whose small result would pass the comparison. Otherwise *file_part is left as it was.
        if (file_part != nullptr && path.get() != nullptr && result < size) {
            *file_part =
                wide_part == nullptr ? nullptr : buffer + w::utf8_size(path.get(), wide_part);
        }
        return result;
    });
}

DWORD quarn_GetTempPathA(DWORD size, char* buffer)
{
    return w::guarded(DWORD{0}, [&] {
        const w::wide_result folder(
            [](wchar_t* array, DWORD units) { return ::GetTempPathW(units, array); });
        return folder.deliver(buffer, size);
    });
}

DWORD quarn_GetLongPathNameA(const char* name, char* buffer, DWORD size)
{
    return w::guarded(DWORD{0}, [&] {
        const w::wide_name wide(name);
        const w::wide_result path([&](wchar_t* array, DWORD units) {
            return ::GetLongPathNameW(wide.get(), array, units);
        });
        return path.deliver(buffer, size);
    });
}

DWORD quarn_GetShortPathNameA(const char* name, char* buffer, DWORD size)
{
    return w::guarded(DWORD{0}, [&] {
        const w::wide_name wide(name);
        const w::wide_result path([&](wchar_t* array, DWORD units) {
            return ::GetShortPathNameW(wide.get(), array, units);
        });
        return path.deliver(buffer, size);
    });
}

UINT quarn_GetTempFileNameA(const char* folder, const char* prefix, UINT unique, char* buffer)
{
    return w::guarded(UINT{0}, [&] {
        const w::wide_name wide_folder(folder);
        const w::wide_name wide_prefix(prefix);
        wchar_t name[MAX_PATH];
        const UINT result = ::GetTempFileNameW(wide_folder.get(), wide_prefix.get(), unique, name);
        if (result == 0)
            return result;
        // At most 259 bytes fit beside the terminator, so a name of 100 characters of three bytes
        // each fails here although its UTF-16 form fitted `name`.
        if (quarn::narrowio::detail::transcode_to_utf8(
                buffer, MAX_PATH, name, name + std::char_traits<wchar_t>::length(name)) ==
            nullptr) {
            // Windows creates the file only when `unique` is 0; for another value it just builds
            // the name, and a file found there may belong to someone else. The deletion comes
            // before SetLastError because it can change the last error itself.
            if (unique == 0)
                ::DeleteFileW(name);
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return UINT{0};
        }
        return result;
    });
}

} // extern "C"
