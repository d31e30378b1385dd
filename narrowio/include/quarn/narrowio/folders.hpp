#ifndef QUARN_NARROWIO_FOLDERS_HPP
#define QUARN_NARROWIO_FOLDERS_HPP

#include <quarn/narrowio/config.hpp>
#include <quarn/narrowio/detail/names.hpp>
#include <quarn/narrowio/detail/utf8_chars.hpp>
#include <quarn/narrowio/dirent.h>

#include <cstddef>
#include <string>

// Folders and path names in UTF-8. Each returns what the wide C run-time
// function returns, with errno as that function left it; a null name sets
// errno to EINVAL and returns the call's failure value. Names convert as
// fopen's do (files.hpp): ill-formed UTF-8 becomes U+FFFD.
namespace quarn::narrowio {

// Windows folders have no permission bits: the mode of the POSIX form is
// accepted and ignored.
QUARN_NARROWIO_API int mkdir(const char* name);
QUARN_NARROWIO_API int mkdir(const char* name, int mode);
QUARN_NARROWIO_API int rmdir(const char* name);
QUARN_NARROWIO_API int chdir(const char* name);

// The current folder in UTF-8, as _getcwd gives it: into `buffer` of `size`
// bytes, or, for a null buffer, into one from malloc of at least `size`
// bytes, which the caller frees. A buffer too small for the whole name gives
// null with ERANGE; a size below 1 with a buffer, null with EINVAL.
QUARN_NARROWIO_API char* getcwd(char* buffer, int size);

// The same as a string; empty when the system cannot tell.
QUARN_NARROWIO_API std::string current_path();

// The absolute form of `name`, as _fullpath gives it: into `buffer` of `size`
// bytes, or for a null buffer into one from malloc, which the caller frees.
// A null or empty name gives the current folder. Too small a buffer gives
// null with ERANGE.
QUARN_NARROWIO_API char* fullpath(char* buffer, const char* name, std::size_t size);

// A folder listing, as MinGW's opendir family but in UTF-8 (the entry type
// is in dirent.h). readdir's entry belongs to the listing and is overwritten
// by the next readdir on it; it gives null at the end, leaving errno alone.
// One listing is used by one thread at a time.
using DIR = ::quarn_DIR;
using dirent = ::quarn_dirent;

QUARN_NARROWIO_API DIR* opendir(const char* name);
QUARN_NARROWIO_API dirent* readdir(DIR* listing);
QUARN_NARROWIO_API void rewinddir(DIR* listing);
QUARN_NARROWIO_API long telldir(DIR* listing);
QUARN_NARROWIO_API void seekdir(DIR* listing, long position);
QUARN_NARROWIO_API int closedir(DIR* listing);

#if defined(QUARN_NARROWIO_CHAR8)
inline int mkdir(const char8_t* name)
{
    return mkdir(detail::as_chars(name));
}

inline int mkdir(const char8_t* name, int mode)
{
    return mkdir(detail::as_chars(name), mode);
}

inline int rmdir(const char8_t* name)
{
    return rmdir(detail::as_chars(name));
}

inline int chdir(const char8_t* name)
{
    return chdir(detail::as_chars(name));
}

inline char* fullpath(char* buffer, const char8_t* name, std::size_t size)
{
    return fullpath(buffer, detail::as_chars(name), size);
}

inline DIR* opendir(const char8_t* name)
{
    return opendir(detail::as_chars(name));
}
#endif

// Every name may be a std::string too, or a std::u8string in C++20, as the
// file streams take them.
template <typename Name, detail::if_name_string<Name> = 0> int mkdir(const Name& name)
{
    return narrowio::mkdir(detail::name_text(name));
}

template <typename Name, detail::if_name_string<Name> = 0> int mkdir(const Name& name, int mode)
{
    return narrowio::mkdir(detail::name_text(name), mode);
}

template <typename Name, detail::if_name_string<Name> = 0> int rmdir(const Name& name)
{
    return narrowio::rmdir(detail::name_text(name));
}

template <typename Name, detail::if_name_string<Name> = 0> int chdir(const Name& name)
{
    return narrowio::chdir(detail::name_text(name));
}

template <typename Name, detail::if_name_string<Name> = 0>
char* fullpath(char* buffer, const Name& name, std::size_t size)
{
    return narrowio::fullpath(buffer, detail::name_text(name), size);
}

template <typename Name, detail::if_name_string<Name> = 0> DIR* opendir(const Name& name)
{
    return narrowio::opendir(detail::name_text(name));
}

} // namespace quarn::narrowio

#endif
