// Listings of folders in UTF-8, through WIN32_FIND_DATAA.
// <windows.h> first: the functions that take its enumerations need it.
#include "text.hpp"

#include <quarn/narrowio/detail/find_data.hpp>
#include <quarn/narrowio/win32.h>

#include <cstring>
#include <cwchar>

namespace quarn::narrowio {

namespace {

// The whole name of the last entry that did not fit its record, on this
// thread: a record of fixed size, which no thread's end needs to free.
struct long_name {
    const WIN32_FIND_DATAA* data;
    wchar_t name[MAX_PATH];
};
thread_local long_name last_long_name;

// A text that fits `out` whole, else an empty one: never a cut name.
template <std::size_t N> bool put_whole(char (&out)[N], const wchar_t* text)
{
    if (detail::transcode_to_utf8(out, N, text, text + std::wcslen(text)) != nullptr)
        return true;
    out[0] = '\0';
    return false;
}

HANDLE find_first(const char* pattern, FINDEX_INFO_LEVELS level, WIN32_FIND_DATAA* data,
                  FINDEX_SEARCH_OPS search, void* filter, DWORD flags)
{
    return win32::guarded(INVALID_HANDLE_VALUE, [&] {
        const win32::wide_name wide(pattern);
        WIN32_FIND_DATAW entry;
        // The basic level leaves out the 8.3 name, which a long name needs.
        const HANDLE find =
            ::FindFirstFileExW(wide.get(), level == FindExInfoBasic ? FindExInfoStandard : level,
                               &entry, search, filter, flags);
        if (find != INVALID_HANDLE_VALUE)
            detail::give_find_entry(entry, *data);
        return find;
    });
}

} // namespace

void detail::give_find_entry(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA& data)
{
    data.dwFileAttributes = wide.dwFileAttributes;
    data.ftCreationTime = wide.ftCreationTime;
    data.ftLastAccessTime = wide.ftLastAccessTime;
    data.ftLastWriteTime = wide.ftLastWriteTime;
    data.nFileSizeHigh = wide.nFileSizeHigh;
    data.nFileSizeLow = wide.nFileSizeLow;
    data.dwReserved0 = wide.dwReserved0;
    data.dwReserved1 = wide.dwReserved1;
    put_whole(data.cAlternateFileName, wide.cAlternateFileName);
    if (put_whole(data.cFileName, wide.cFileName)) {
        if (last_long_name.data == &data)
            last_long_name.data = nullptr;
        return;
    }
    // The 8.3 name opens the same file; it is ASCII, or a few letters.
    std::memcpy(data.cFileName, data.cAlternateFileName, sizeof data.cAlternateFileName);
    last_long_name.data = &data;
    std::memcpy(last_long_name.name, wide.cFileName, sizeof wide.cFileName);
}

} // namespace quarn::narrowio

namespace nio = quarn::narrowio;

extern "C" {

HANDLE quarn_FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data)
{
    return nio::find_first(pattern, FindExInfoStandard, data, FindExSearchNameMatch, nullptr, 0);
}

HANDLE quarn_FindFirstFileExA(const char* pattern, FINDEX_INFO_LEVELS level, void* data,
                              FINDEX_SEARCH_OPS search, void* filter, DWORD flags)
{
    return nio::find_first(pattern, level, static_cast<WIN32_FIND_DATAA*>(data), search, filter,
                           flags);
}

BOOL quarn_FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data)
{
    WIN32_FIND_DATAW entry;
    if (!::FindNextFileW(find, &entry))
        return FALSE;
    nio::detail::give_find_entry(entry, *data);
    return TRUE;
}

DWORD quarn_FindDataFileNameA(const WIN32_FIND_DATAA* data, char* buffer, DWORD size)
{
    if (nio::last_long_name.data == data) {
        const wchar_t* name = nio::last_long_name.name;
        return nio::win32::deliver(name, name + std::wcslen(name), buffer, size);
    }
    const std::size_t length = std::strlen(data->cFileName);
    if (buffer == nullptr || length >= size) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<DWORD>(length + 1);
    }
    std::memcpy(buffer, data->cFileName, length + 1);
    return static_cast<DWORD>(length);
}

} // extern "C"
