#ifndef QUARN_NARROWIO_RUN_TIME_HPP
#define QUARN_NARROWIO_RUN_TIME_HPP

// What differs between the two C run-times the library is built for,
// msvcrt.dll (MinGW-w64's default) and the Universal C run-time
// (ucrtbase.dll, chosen by _UCRT in the toolchain's headers): each fact has
// its one place here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarn::narrowio::detail::run_time {

#if defined(_UCRT)

// The run-time by the names a user knows: its own and the other's, with the
// archive of quarn built for the other.
inline constexpr const char* own_name = "the UCRT (ucrtbase.dll)";
inline constexpr const char* other_name = "msvcrt.dll";
inline constexpr const char* other_archive = "win64";

// Whether a module that imports `dll` is built for the other run-time.
inline bool is_other_run_time(const char* dll) noexcept
{
    return _stricmp(dll, "msvcrt.dll") == 0;
}

// The UCRT's FILE is opaque, and nothing public sets its end-of-file flag:
// the library's own flag is the only record, and the run-time's feof does
// not see it.
inline void set_end_of_file(std::FILE*) noexcept {}
inline void clear_end_of_file(std::FILE*) noexcept {}

// wmain's environment. The UCRT makes its wide environment on first use,
// and under Wine the start-up of a MinGW program does not use it first, so
// wmain is given none; _wgetenv is a first use.
inline wchar_t** wide_environment(wchar_t** given) noexcept
{
    if (given != nullptr && *given != nullptr)
        return given;
    _wgetenv(L"PATH");
    return _wenviron;
}

#else

inline constexpr const char* own_name = "msvcrt.dll";
inline constexpr const char* other_name = "the UCRT (ucrtbase.dll)";
inline constexpr const char* other_archive = "win64-ucrt";

// MinGW's UCRT programs import the UCRT's api-ms-win-crt-* sets, MSVC's
// ucrtbase.dll itself.
inline bool is_other_run_time(const char* dll) noexcept
{
    return _stricmp(dll, "ucrtbase.dll") == 0 || _strnicmp(dll, "api-ms-win-crt-", 15) == 0;
}

// msvcrt's FILE is a public record: its own feof and clearerr see the flag.
inline void set_end_of_file(std::FILE* stream) noexcept
{
    stream->_flag |= _IOEOF;
}
inline void clear_end_of_file(std::FILE* stream) noexcept
{
    stream->_flag &= ~_IOEOF;
}

inline wchar_t** wide_environment(wchar_t** given) noexcept
{
    return given;
}

#endif

} // namespace quarn::narrowio::detail::run_time

#endif
