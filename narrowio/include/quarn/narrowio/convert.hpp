#ifndef QUARN_NARROWIO_CONVERT_HPP
#define QUARN_NARROWIO_CONVERT_HPP

#include <quarn/narrowio/config.hpp>
#include <quarn/narrowio/detail/utf8_chars.hpp>

#include <filesystem>
#include <string>
#include <string_view>

// Conversions between UTF-8 and the UTF-16 of Windows, by the rule of every
// function of the library: ill-formed text becomes U+FFFD, never an error.
namespace quarn::narrowio {

QUARN_NARROWIO_API std::wstring widen(std::string_view utf8);
QUARN_NARROWIO_API std::string narrow(std::wstring_view utf16);

// For std::filesystem with UTF-8 strings: unlike u8path and path::u8string,
// these never throw on ill-formed text.
QUARN_NARROWIO_API std::filesystem::path to_path(std::string_view utf8);
QUARN_NARROWIO_API std::string to_utf8(const std::filesystem::path& path);

// Whether `utf8` converts without a replacement: for names and text from an
// untrusted source, which would otherwise share one U+FFFD form.
QUARN_NARROWIO_API bool is_well_formed(std::string_view utf8);

#if defined(QUARN_NARROWIO_CHAR8)
inline std::wstring widen(std::u8string_view utf8)
{
    return widen(std::string_view(detail::as_chars(utf8.data()), utf8.size()));
}

inline std::filesystem::path to_path(std::u8string_view utf8)
{
    return to_path(std::string_view(detail::as_chars(utf8.data()), utf8.size()));
}

inline bool is_well_formed(std::u8string_view utf8)
{
    return is_well_formed(std::string_view(detail::as_chars(utf8.data()), utf8.size()));
}
#endif

} // namespace quarn::narrowio

#endif
