#ifndef QUARN_NARROWIO_CONFIG_HPP
#define QUARN_NARROWIO_CONFIG_HPP

// The C++ interface is exported by g++ under its names, in libstdc++'s types:
// an MSVC-ABI program (MSVC, clang-cl) would fail at its link, if its
// standard library compiled these headers at all.
#if defined(_MSC_VER)
#error                                                                                             \
    "quarn_narrowio's C++ interface is for MinGW-w64 programs (g++ or clang with libstdc++); an MSVC-ABI program uses its C interface, <quarn/narrowio.h>"
#endif

#if defined(_WIN32)
#if defined(QUARN_NARROWIO_BUILDING)
#define QUARN_NARROWIO_API __declspec(dllexport)
#else
#define QUARN_NARROWIO_API __declspec(dllimport)
#endif
#else
#define QUARN_NARROWIO_API
#endif

namespace quarn::narrowio::detail {

// A UTF-16 unit. On Windows it is wchar_t; elsewhere wchar_t is 32 bits wide,
// so the platform-free core uses a 16-bit type in its place.
#if defined(_WIN32)
using wide_char = wchar_t;
#else
using wide_char = char16_t;
#endif

} // namespace quarn::narrowio::detail

#endif
