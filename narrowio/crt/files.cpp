#include <quarn/narrowio/detail/scratch.hpp>
#include <quarn/narrowio/files.hpp>

#include <cerrno>
#include <cstdio>
#include <wchar.h>

namespace quarn::narrowio {

namespace {

using name_scratch = detail::wide_scratch<256>;
using mode_scratch = detail::wide_scratch<16>;

// The run-time documents a null name, mode or stream as an invalid argument:
// EINVAL and its failure result. Wine's run-time instead deletes the file when
// the new name of a rename is null, and faults on a null mode, stat path or
// stream, so a null never reaches it; the caller gets the documented answer.
template <typename Result> Result invalid_argument(Result failure)
{
    errno = EINVAL;
    return failure;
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

namespace detail {

std::FILE* wfopen(const wchar_t* name, const wchar_t* mode)
{
    return ::_wfopen(name, mode);
}

int fseek(std::FILE* stream, std::int64_t offset, int origin)
{
    return narrowio::fseek(stream, offset, origin);
}

std::streampos ftell(std::FILE* stream)
{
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
    if (path == nullptr)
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
    if (path == nullptr)
        return invalid_argument(-1);
    name_scratch wide_path(path);
    return ::_wstat64i32(wide_path.get(), record);
}

} // namespace detail
} // namespace quarn::narrowio
