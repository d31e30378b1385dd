#ifndef QUARN_NARROWIO_FILES_HPP
#define QUARN_NARROWIO_FILES_HPP

#include <quarn/narrowio/config.hpp>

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

QUARN_NARROWIO_API std::FILE* fopen(const char* name, const char* mode);
QUARN_NARROWIO_API std::FILE* freopen(const char* name, const char* mode, std::FILE* stream);
QUARN_NARROWIO_API int remove(const char* name);
QUARN_NARROWIO_API int rename(const char* old_name, const char* new_name);

namespace detail {

QUARN_NARROWIO_API std::FILE* wfopen(const wchar_t* name, const wchar_t* mode);
QUARN_NARROWIO_API int fseek(std::FILE* stream, std::int64_t offset, int origin);
QUARN_NARROWIO_API std::streampos ftell(std::FILE* stream);

// `record_size` guards against a caller built with another layout of the
// record: a mismatch sets errno to EINVAL and returns EINVAL (22), not -1,
// without touching the record.
QUARN_NARROWIO_API int stat(const char* path, struct _stat64* record, std::size_t record_size);
QUARN_NARROWIO_API int stat(const char* path, struct _stat64i32* record, std::size_t record_size);

} // namespace detail

template <typename Record> int stat(const char* path, Record* record)
{
    return detail::stat(path, record, sizeof(*record));
}

} // namespace quarn::narrowio

#endif
