#include <quarn/narrowio/detail/scratch.hpp>
#include <quarn/narrowio/files.hpp>

#include "invalid_argument.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <wchar.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quarn::narrowio {

namespace {

using name_scratch = detail::wide_scratch<256>;
using mode_scratch = detail::wide_scratch<16>;

// GetTempFileNameW takes a folder of at most MAX_PATH - 14 units, which
// leaves room in a MAX_PATH buffer for the name it adds. Wine's writes past
// that buffer for a longer folder: the run-time's _wtempnam, which hands it
// TMP or its folder argument, then overruns its own stack.
constexpr std::size_t longest_temporary_folder = MAX_PATH - 14;

// A final backslash, which GetTempPathW always gives, does not count.
bool fits_temporary_name(const wchar_t* folder)
{
    if (folder == nullptr)
        return true;
    std::size_t units = std::wcslen(folder);
    if (units > 0 && folder[units - 1] == L'\\')
        --units;
    return units <= longest_temporary_folder;
}

} // namespace

std::FILE* fopen(const char* name, const char* mode)
{
    if (name == nullptr || mode == nullptr)
        return invalid_argument<std::FILE*>(nullptr);
    name_scratch wide_name(name);
    mode_scratch wide_mode(mode);
    return ::_wfopen(wide_name.get(), wide_mode.get());
}

std::FILE* freopen(const char* name, const char* mode, std::FILE* stream)
{
    if (name == nullptr || mode == nullptr)
        return invalid_argument<std::FILE*>(nullptr);
    name_scratch wide_name(name);
    mode_scratch wide_mode(mode);
    return ::_wfreopen(wide_name.get(), wide_mode.get(), stream);
}

int remove(const char* name)
{
    if (name == nullptr)
        return invalid_argument(-1);
    name_scratch wide_name(name);
    return ::_wremove(wide_name.get());
}

int rename(const char* old_name, const char* new_name)
{
    if (old_name == nullptr || new_name == nullptr)
        return invalid_argument(-1);
    name_scratch wide_old(old_name);
    name_scratch wide_new(new_name);
    return ::_wrename(wide_old.get(), wide_new.get());
}

// The 64-bit call is used because long has 32 bits on Windows, which would stop at 2 GiB.
int fseek(std::FILE* stream, std::int64_t offset, int origin)
{
    if (stream == nullptr)
        return invalid_argument(-1);
    return ::_fseeki64(stream, offset, origin);
}

std::int64_t ftell(std::FILE* stream)
{
    if (stream == nullptr)
        return invalid_argument(std::int64_t{-1});
    return ::_ftelli64(stream);
}

int unlink(const char* name)
{
    if (name == nullptr)
        return invalid_argument(-1);
    name_scratch wide_name(name);
    return ::_wunlink(wide_name.get());
}

int access(const char* name, int mode)
{
    if (name == nullptr)
        return invalid_argument(-1);
    // The run-time's access modes are 0, 2, 4 and 6, with no bit for execution. Dropping that bit
    // turns 1 into 0, a test that the file exists, and 5 into 4, a test for reading.
    constexpr int execute = 1;
    name_scratch wide_name(name);
    return ::_waccess(wide_name.get(), mode & ~execute);
}

int chmod(const char* name, int mode)
{
    if (name == nullptr)
        return invalid_argument(-1);
    name_scratch wide_name(name);
    return ::_wchmod(wide_name.get(), mode);
}

int utime(const char* name, const struct _utimbuf* times)
{
    // The cast below treats one record as the other, so their sizes must agree.
    static_assert(sizeof(struct _utimbuf) == sizeof(struct __utimbuf64));
    if (name == nullptr)
        return invalid_argument(-1);
    name_scratch wide_name(name);
    // The run-time only reads the record.
    return ::_wutime64(wide_name.get(), const_cast<struct __utimbuf64*>(
                                            reinterpret_cast<const struct __utimbuf64*>(times)));
}

int open(const char* name, int flags, int mode)
{
    if (name == nullptr)
        return invalid_argument(-1);
    name_scratch wide_name(name);
    return ::_wopen(wide_name.get(), flags, mode);
}

std::FILE* tmpfile()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || !fits_temporary_name(folder)) {
        errno = ENOENT;
        return nullptr;
    }
    // GetTempFileNameW creates the file, so no other process takes the name.
    wchar_t name[MAX_PATH];
    if (::GetTempFileNameW(folder, L"qt", 0, name) == 0) {
        errno = EACCES;
        return nullptr;
    }
    // "D" deletes it when the last handle closes, as tmpfile promises.
    std::FILE* stream = ::_wfopen(name, L"w+bD");
    if (stream == nullptr) {
        const int failure = errno;
        ::DeleteFileW(name);
        errno = failure;
    }
    return stream;
}

char* tmpnam(char* buffer)
{
    // Three bytes for each UTF-16 unit and one for the terminator. Each thread has its own, and
    // its next call with a null buffer overwrites the name.
    static thread_local char own[3 * MAX_PATH + 1];
    const wchar_t* wide = ::_wtmpnam(nullptr);
    if (wide == nullptr)
        return nullptr;
    char* target = buffer != nullptr ? buffer : own;
    // A caller's buffer is taken to hold L_tmpnam bytes, so it must be at least that large. A name
    // whose UTF-8 form needs more fails with ERANGE.
    const std::size_t room = buffer != nullptr ? L_tmpnam : sizeof own;
    if (detail::transcode_to_utf8(target, room, wide, wide + std::wcslen(wide)) == nullptr) {
        errno = ERANGE;
        return nullptr;
    }
    return target;
}

char* tempnam(const char* folder, const char* prefix)
{
    name_scratch wide_folder(folder);
    name_scratch wide_prefix(prefix);
    // The run-time takes TMP, as its own copy of the environment holds it,
    // before the folder argument when that names a folder.
    if (!fits_temporary_name(::_wgetenv(L"TMP")) || !fits_temporary_name(wide_folder.get())) {
        errno = ENOENT;
        return nullptr;
    }
    struct free_wide {
        void operator()(wchar_t* text) const { std::free(text); }
    };
    const std::unique_ptr<wchar_t, free_wide> wide(
        ::_wtempnam(wide_folder.get(), wide_prefix.get()));
    if (wide == nullptr)
        return nullptr;
    const std::size_t units = std::wcslen(wide.get());
    const std::size_t capacity = 3 * units + 1;
    auto* text = static_cast<char*>(std::malloc(capacity));
    if (text == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    detail::transcode_to_utf8(text, capacity, wide.get(), wide.get() + units);
    return text;
}

namespace detail {

std::FILE* wfopen(const wchar_t* name, const wchar_t* mode)
{
    return ::_wfopen(name, mode);
}

int fseek(std::FILE* stream, std::int64_t offset, int origin)
{
    // The qualifier matters: a plain fseek would find this function itself and recurse without
    // end.
    return narrowio::fseek(stream, offset, origin);
}

std::streampos ftell(std::FILE* stream)
{
    // A failure's -1 becomes streampos(-1), the value C++ streams use for a failed position.
    return std::streampos(static_cast<std::streamoff>(narrowio::ftell(stream)));
}

// The sizes of the two records in the x86-64 C run-time.
static_assert(sizeof(struct _stat64) == 56);
static_assert(sizeof(struct _stat64i32) == 48);

int stat(const char* path, struct _stat64* record, std::size_t record_size)
{
    if (record_size != sizeof(struct _stat64)) {
        errno = EINVAL;
        return EINVAL;
    }
    if (path == nullptr || record == nullptr)
        return invalid_argument(-1);
    name_scratch wide_path(path);
    return ::_wstat64(wide_path.get(), record);
}

int stat(const char* path, struct _stat64i32* record, std::size_t record_size)
{
    if (record_size != sizeof(struct _stat64i32)) {
        errno = EINVAL;
        return EINVAL;
    }
    if (path == nullptr || record == nullptr)
        return invalid_argument(-1);
    name_scratch wide_path(path);
    return ::_wstat64i32(wide_path.get(), record);
}

} // namespace detail
} // namespace quarn::narrowio
