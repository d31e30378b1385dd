#ifndef QUARN_NARROWIO_CONFIG_HPP
#define QUARN_NARROWIO_CONFIG_HPP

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
