#ifndef QUARN_NARROWIO_FILES_HPP
#define QUARN_NARROWIO_FILES_HPP

#include <quarn/narrowio/config.hpp>
#include <quarn/narrowio/detail/utf8_chars.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ios>
#include <sys/stat.h>

// File-name functions taking UTF-8 names and modes. Each returns what the
// wide C run-time function returns, with errno as that function left it.
// Ill-formed UTF-8 in a name becomes U+FFFD, so "a\xFF.txt" and "a\xFE.txt"
// name the same file: check a name from an untrusted source first
// (is_well_formed, in convert.hpp).
namespace quarn::narrowio {

// With -D_FILE_OFFSET_BITS=64, <sys/stat.h> makes stat a macro for _stat64,
// which renames struct stat too. The library's functions keep their names;
// a program's calls, renamed with the macro, reach them through the
// forwarders at the end.
#pragma push_macro("stat")
#if defined(stat)
#define QUARN_NARROWIO_STAT_RENAMED 1
#endif
#undef stat

QUARN_NARROWIO_API std::FILE* fopen(const char* name, const char* mode);
QUARN_NARROWIO_API std::FILE* freopen(const char* name, const char* mode, std::FILE* stream);
QUARN_NARROWIO_API int remove(const char* name);
QUARN_NARROWIO_API int rename(const char* old_name, const char* new_name);

// Positions past 4 GiB: the run-time's fseek and ftell take and give a 32-bit
// long on Windows.
QUARN_NARROWIO_API int fseek(std::FILE* stream, std::int64_t offset, int origin);
QUARN_NARROWIO_API std::int64_t ftell(std::FILE* stream);

namespace detail {

QUARN_NARROWIO_API std::FILE* wfopen(const wchar_t* name, const wchar_t* mode);
// The first names of fseek and ftell, kept for the programs that call them.
QUARN_NARROWIO_API int fseek(std::FILE* stream, std::int64_t offset, int origin);
QUARN_NARROWIO_API std::streampos ftell(std::FILE* stream);

// `record_size` guards against a caller built with another layout of the
// record: a mismatch sets errno to EINVAL and returns EINVAL (22), not -1,
// without touching the record. 22 is never the run-time's own result, so a
// caller tells a build's layout fault from a file that is not there.
QUARN_NARROWIO_API int stat(const char* path, struct _stat64* record, std::size_t record_size);
QUARN_NARROWIO_API int stat(const char* path, struct _stat64i32* record, std::size_t record_size);

} // namespace detail

// For a `struct _stat64` or `struct _stat64i32` record.
template <typename Record> int stat(const char* path, Record* record)
{
    return detail::stat(path, record, sizeof(*record));
}

#if !defined(NO_OLDNAMES)
// MinGW's struct stat has the layout of _stat64i32 under another name.
inline int stat(const char* path, struct stat* record)
{
    return detail::stat(path, reinterpret_cast<struct _stat64i32*>(record), sizeof(*record));
}
#endif

#if defined(QUARN_NARROWIO_CHAR8)
template <detail::utf8_char Name, detail::utf8_char Mode>
requires detail::any_char8<Name, Mode> std::FILE* fopen(const Name* name, const Mode* mode)
{
    return fopen(detail::as_chars(name), detail::as_chars(mode));
}

template <detail::utf8_char Name, detail::utf8_char Mode>
requires detail::any_char8<Name, Mode> std::FILE* freopen(const Name* name, const Mode* mode,
                                                          std::FILE* stream)
{
    return narrowio::freopen(detail::as_chars(name), detail::as_chars(mode), stream);
}

inline int remove(const char8_t* name)
{
    return remove(detail::as_chars(name));
}

template <detail::utf8_char Old, detail::utf8_char New>
requires detail::any_char8<Old, New>
int rename(const Old* old_name, const New* new_name)
{
    return rename(detail::as_chars(old_name), detail::as_chars(new_name));
}

// Qualified calls here and below: a struct stat argument brings the
// run-time's own ::stat into an unqualified call.
template <typename Record> int stat(const char8_t* path, Record* record)
{
    return narrowio::stat(detail::as_chars(path), record);
}

namespace detail {

template <typename Record> int stat(const char8_t* path, Record* record, std::size_t record_size)
{
    return detail::stat(as_chars(path), record, record_size);
}

} // namespace detail
#endif

#if defined(QUARN_NARROWIO_STAT_RENAMED)
#undef QUARN_NARROWIO_STAT_RENAMED
template <typename Record> int _stat64(const char* path, Record* record)
{
    return narrowio::stat(path, record);
}

#if defined(QUARN_NARROWIO_CHAR8)
template <typename Record> int _stat64(const char8_t* path, Record* record)
{
    return narrowio::stat(path, record);
}
#endif
#endif

#pragma pop_macro("stat")

} // namespace quarn::narrowio

#endif
