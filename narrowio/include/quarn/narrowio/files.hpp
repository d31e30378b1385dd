#ifndef QUARN_NARROWIO_FILES_HPP
#define QUARN_NARROWIO_FILES_HPP

#include <quarn/narrowio/config.hpp>
#include <quarn/narrowio/detail/names.hpp>
#include <quarn/narrowio/detail/utf8_chars.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <sys/stat.h>
#include <sys/utime.h>
#include <type_traits>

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
QUARN_NARROWIO_API int unlink(const char* name);

// As _access, but X_OK (1), which the run-time refuses with EINVAL, asks
// only whether the name exists, as MinGW's POSIX access does.
QUARN_NARROWIO_API int access(const char* name, int mode);
QUARN_NARROWIO_API int chmod(const char* name, int mode);

// A null `times` sets both times to now.
QUARN_NARROWIO_API int utime(const char* name, const struct _utimbuf* times);

// The run-time's descriptor, as _open gives it; `mode` (_S_IREAD,
// _S_IWRITE) is looked at only when `flags` hold _O_CREAT.
QUARN_NARROWIO_API int open(const char* name, int flags, int mode = 0);

// A new file opened "w+b" that is deleted when it is closed, in the
// system's temporary folder (GetTempPathW), whatever its name; msvcrt's own
// tmpfile puts it in the root folder of the current drive, where a program
// may not be allowed to write. A temporary folder longer than the system
// takes for a temporary name (MAX_PATH - 14 units) gives null with ENOENT.
QUARN_NARROWIO_API std::FILE* tmpfile();

// A name no file has yet, as the run-time's tmpnam makes it, in UTF-8: in
// `buffer`, which holds L_tmpnam bytes, or for a null buffer in one of the
// calling thread's, valid until its next tmpnam. Null when the name does
// not fit (ERANGE).
QUARN_NARROWIO_API char* tmpnam(char* buffer);

// As _tempnam, in UTF-8: a name in `folder` (or the temporary folder) that
// begins with `prefix`, in a buffer from malloc that the caller frees. A TMP
// or a folder longer than MAX_PATH - 14 units gives null with ENOENT, as
// tmpfile: the run-time's own would overrun its stack under Wine.
QUARN_NARROWIO_API char* tempnam(const char* folder, const char* prefix);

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
// caller tells a build's layout fault from a file that is not there. A null
// path or record gives -1 with EINVAL.
QUARN_NARROWIO_API int stat(const char* path, struct _stat64* record, std::size_t record_size);
QUARN_NARROWIO_API int stat(const char* path, struct _stat64i32* record, std::size_t record_size);

} // namespace detail

// For a `struct _stat64` or `struct _stat64i32` record.
template <typename Record> int stat(const char* path, Record* record)
{
    return detail::stat(path, record, sizeof(*record));
}

#if !defined(NO_OLDNAMES)
// MinGW's struct stat has the layout of _stat64i32 under another name. The
// record is filled by copy: one written through the other type would break
// the rules of strict aliasing, which the caller's optimiser relies on.
inline int stat(const char* path, struct stat* record)
{
    static_assert(sizeof(struct stat) == sizeof(struct _stat64i32));
    if (record == nullptr)
        return detail::stat(path, static_cast<struct _stat64i32*>(nullptr),
                            sizeof(struct _stat64i32));
    struct _stat64i32 own;
    const int result = detail::stat(path, &own, sizeof own);
    if (result == 0)
        std::memcpy(record, &own, sizeof own);
    return result;
}

// The POSIX name of the same record, copied for the same reason; a template,
// so that a null `times` picks the function above.
template <typename Times, typename = std::enable_if_t<std::is_same_v<Times, struct utimbuf>>>
int utime(const char* name, const Times* times)
{
    if (times == nullptr)
        return utime(name, static_cast<const struct _utimbuf*>(nullptr));
    struct _utimbuf own;
    own.actime = times->actime;
    own.modtime = times->modtime;
    return utime(name, &own);
}
#endif

#if defined(QUARN_NARROWIO_CHAR8)
inline int unlink(const char8_t* name)
{
    return unlink(detail::as_chars(name));
}

inline int access(const char8_t* name, int mode)
{
    return access(detail::as_chars(name), mode);
}

inline int chmod(const char8_t* name, int mode)
{
    return chmod(detail::as_chars(name), mode);
}

template <typename Times> int utime(const char8_t* name, const Times* times)
{
    return narrowio::utime(detail::as_chars(name), times);
}

inline int open(const char8_t* name, int flags, int mode = 0)
{
    return open(detail::as_chars(name), flags, mode);
}

template <detail::utf8_char Folder, detail::utf8_char Prefix>
requires detail::any_char8<Folder, Prefix>
char* tempnam(const Folder* folder, const Prefix* prefix)
{
    return tempnam(detail::as_chars(folder), detail::as_chars(prefix));
}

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

// Every name (and mode) may be a std::string too, or a std::u8string in
// C++20, as the file streams take them, in any mix with the other forms.
template <typename Name, typename Mode, detail::if_name_string<Name, Mode> = 0>
std::FILE* fopen(const Name& name, const Mode& mode)
{
    return narrowio::fopen(detail::name_text(name), detail::name_text(mode));
}

template <typename Name, typename Mode, detail::if_name_string<Name, Mode> = 0>
std::FILE* freopen(const Name& name, const Mode& mode, std::FILE* stream)
{
    return narrowio::freopen(detail::name_text(name), detail::name_text(mode), stream);
}

template <typename Name, detail::if_name_string<Name> = 0> int remove(const Name& name)
{
    return narrowio::remove(detail::name_text(name));
}

template <typename Old, typename New, detail::if_name_string<Old, New> = 0>
int rename(const Old& old_name, const New& new_name)
{
    return narrowio::rename(detail::name_text(old_name), detail::name_text(new_name));
}

template <typename Name, detail::if_name_string<Name> = 0> int unlink(const Name& name)
{
    return narrowio::unlink(detail::name_text(name));
}

template <typename Name, detail::if_name_string<Name> = 0> int access(const Name& name, int mode)
{
    return narrowio::access(detail::name_text(name), mode);
}

template <typename Name, detail::if_name_string<Name> = 0> int chmod(const Name& name, int mode)
{
    return narrowio::chmod(detail::name_text(name), mode);
}

// `times`: a pointer to either record, or null.
template <typename Name, typename Times, detail::if_name_string<Name> = 0>
int utime(const Name& name, Times times)
{
    return narrowio::utime(detail::name_text(name), times);
}

template <typename Name, detail::if_name_string<Name> = 0>
int open(const Name& name, int flags, int mode = 0)
{
    return narrowio::open(detail::name_text(name), flags, mode);
}

template <typename Folder, typename Prefix, detail::if_name_string<Folder, Prefix> = 0>
char* tempnam(const Folder& folder, const Prefix& prefix)
{
    return narrowio::tempnam(detail::name_text(folder), detail::name_text(prefix));
}

template <typename Name, typename Record, detail::if_name_string<Name> = 0>
int stat(const Name& path, Record* record)
{
    return narrowio::stat(detail::name_text(path), record);
}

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

template <typename Name, typename Record, detail::if_name_string<Name> = 0>
int _stat64(const Name& path, Record* record)
{
    return narrowio::stat(path, record);
}
#endif

#pragma pop_macro("stat")

} // namespace quarn::narrowio

#endif
