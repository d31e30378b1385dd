#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/detail/scratch.hpp>
#include <quarn/narrowio/folders.hpp>

#include "invalid_argument.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <direct.h>
#include <memory>
#include <new>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// MinGW's _wopendir family gives up on folders past MAX_PATH, so the
// listing is the system's search, as theirs is underneath.
struct quarn_DIR {
    HANDLE search;
    WIN32_FIND_DATAW found;
    // Whether `found` holds an entry that readdir has not given yet.
    bool pending;
    long position;
    quarn_dirent entry;
    // The search pattern, the folder's name with "\*", zero-terminated.
    wchar_t pattern[1];
};

namespace quarn::narrowio {

namespace {

using name_scratch = detail::wide_scratch<256>;

// What a path takes in UTF-16 before it goes to the heap: more than
// MAX_PATH, so that a long name whose own conversion allocates does not
// allocate twice.
constexpr DWORD short_path_units = 1024;

// A path from a system call that fills an array of `units` and returns the
// length of the path, or, when the array is too small, the units the path
// needs, or 0 on failure: into a short array first, into one from the heap
// only for a longer path. The run-time's _wgetcwd and _wfullpath use the same
// calls but give up, or give garbage, past MAX_PATH under Wine.
class wide_path {
public:
    template <typename Fill> explicit wide_path(Fill fill)
    {
        const DWORD needed = fill(local, short_path_units);
        if (needed == 0) {
            errno = ENOENT;
            return;
        }
        if (needed < short_path_units) {
            text = local;
            length = needed;
            return;
        }
        heap.reset(new wchar_t[needed]);
        length = fill(heap.get(), needed);
        text = length == 0 || length >= needed ? nullptr : heap.get();
        if (text == nullptr)
            errno = ENOENT;
    }

    std::size_t size() const noexcept { return length; }

    // Null when the system refused, with errno set to ENOENT.
    const wchar_t* get() const noexcept { return text; }

private:
    wchar_t local[short_path_units];
    std::unique_ptr<wchar_t[]> heap;
    const wchar_t* text = nullptr;
    DWORD length = 0;
};

DWORD current_folder(wchar_t* array, DWORD units)
{
    return ::GetCurrentDirectoryW(units, array);
}

// Hands `wide` to the caller as _getcwd and _fullpath do: into `buffer` of
// `size` bytes, or into one from malloc of at least `size` bytes.
char* deliver(const wide_path& path, char* buffer, std::size_t size)
{
    const wchar_t* wide = path.get();
    const wchar_t* end = wide + path.size();
    if (buffer != nullptr) {
        if (detail::transcode_to_utf8(buffer, size, wide, end) == nullptr) {
            errno = ERANGE;
            return nullptr;
        }
        return buffer;
    }
    // A unit gives at most 3 bytes.
    const std::size_t needed = 3 * static_cast<std::size_t>(end - wide) + 1;
    const std::size_t capacity = needed > size ? needed : size;
    auto* text = static_cast<char*>(std::malloc(capacity));
    if (text == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    detail::transcode_to_utf8(text, capacity, wide, end);
    return text;
}

int search_errno(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EINVAL;
    }
}

// (Re)starts the search at the first entry. An existing folder with no
// entries at all (a drive's empty root) is an empty listing.
bool start_search(quarn_DIR* listing)
{
    if (listing->search != INVALID_HANDLE_VALUE)
        ::FindClose(listing->search);
    listing->position = 0;
    listing->search = ::FindFirstFileW(listing->pattern, &listing->found);
    listing->pending = listing->search != INVALID_HANDLE_VALUE;
    if (listing->pending)
        return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
        return true;
    errno = search_errno(error);
    return false;
}

} // namespace

int mkdir(const char* name)
{
    if (name == nullptr)
        return invalid_argument(-1);
    const name_scratch wide_name(name);
    return ::_wmkdir(wide_name.get());
}

int mkdir(const char* name, int)
{
    return mkdir(name);
}

int rmdir(const char* name)
{
    if (name == nullptr)
        return invalid_argument(-1);
    const name_scratch wide_name(name);
    return ::_wrmdir(wide_name.get());
}

int chdir(const char* name)
{
    if (name == nullptr)
        return invalid_argument(-1);
    const name_scratch wide_name(name);
    return ::_wchdir(wide_name.get());
}

char* getcwd(char* buffer, int size)
{
    if (buffer != nullptr && size <= 0)
        return invalid_argument<char*>(nullptr);
    const wide_path wide(current_folder);
    if (wide.get() == nullptr)
        return nullptr;
    return deliver(wide, buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
}

std::string current_path()
{
    const wide_path wide(current_folder);
    return wide.get() == nullptr ? std::string()
                                 : narrow(std::wstring_view(wide.get(), wide.size()));
}

char* fullpath(char* buffer, const char* name, std::size_t size)
{
    if (buffer != nullptr && size == 0)
        return invalid_argument<char*>(nullptr);
    if (name == nullptr || *name == '\0')
        return getcwd(buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    const name_scratch wide_name(name);
    const wchar_t* relative = wide_name.get();
    const wide_path wide([relative](wchar_t* array, DWORD units) {
        return ::GetFullPathNameW(relative, units, array, nullptr);
    });
    if (wide.get() == nullptr)
        return nullptr;
    return deliver(wide, buffer, size);
}

DIR* opendir(const char* name)
{
    if (name == nullptr)
        return invalid_argument<DIR*>(nullptr);
    const name_scratch wide_name(name);
    const wchar_t* folder = wide_name.get();
    const DWORD attributes = ::GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = search_errno(::GetLastError());
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ENOTDIR;
        return nullptr;
    }
    const std::size_t units = std::wcslen(folder);
    const bool separated = units > 0 && (folder[units - 1] == L'\\' || folder[units - 1] == L'/' ||
                                         folder[units - 1] == L':');
    auto* listing = static_cast<DIR*>(std::malloc(sizeof(DIR) + (units + 2) * sizeof(wchar_t)));
    if (listing == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memset(&listing->entry, 0, sizeof listing->entry);
    std::wmemcpy(listing->pattern, folder, units);
    std::wcscpy(listing->pattern + units, separated ? L"*" : L"\\*");
    listing->search = INVALID_HANDLE_VALUE;
    if (!start_search(listing)) {
        std::free(listing);
        return nullptr;
    }
    return listing;
}

dirent* readdir(DIR* listing)
{
    if (listing == nullptr)
        return invalid_argument<dirent*>(nullptr);
    if (!listing->pending) {
        if (listing->search == INVALID_HANDLE_VALUE)
            return nullptr;
        if (::FindNextFileW(listing->search, &listing->found) == 0) {
            if (::GetLastError() != ERROR_NO_MORE_FILES)
                errno = EBADF;
            return nullptr;
        }
    }
    listing->pending = false;
    ++listing->position;
    const wchar_t* name = listing->found.cFileName;
    detail::transcode_to_utf8(listing->entry.d_name, sizeof listing->entry.d_name, name,
                              name + std::wcslen(name));
    listing->entry.d_namlen = static_cast<unsigned short>(std::strlen(listing->entry.d_name));
    return &listing->entry;
}

void rewinddir(DIR* listing)
{
    if (listing == nullptr) {
        errno = EINVAL;
        return;
    }
    start_search(listing);
}

long telldir(DIR* listing)
{
    if (listing == nullptr)
        return invalid_argument(-1L);
    return listing->position;
}

void seekdir(DIR* listing, long position)
{
    if (listing == nullptr) {
        errno = EINVAL;
        return;
    }
    if (position < listing->position)
        start_search(listing);
    while (listing->position < position && readdir(listing) != nullptr) {
    }
}

int closedir(DIR* listing)
{
    if (listing == nullptr)
        return invalid_argument(-1);
    const bool closed =
        listing->search == INVALID_HANDLE_VALUE || ::FindClose(listing->search) != 0;
    std::free(listing);
    if (!closed) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

} // namespace quarn::narrowio
