#ifndef QUARN_NARROWIO_DETAIL_NAMES_HPP
#define QUARN_NARROWIO_DETAIL_NAMES_HPP

#include <quarn/narrowio/detail/utf8_chars.hpp>

#include <cstddef>
#include <string>
#include <type_traits>

// A name (or other text argument) is a zero-terminated string or, as the file
// streams take it, a std::string, and a std::u8string in C++20. The functions
// taking char are the library's; the overloads for string objects are
// templates that take part only when a string object is given, so that a
// literal or a null pointer still picks a function taking char.
namespace quarn::narrowio::detail {

template <typename T>
inline constexpr bool is_name_string = std::is_same_v<T, std::string>
#if defined(QUARN_NARROWIO_CHAR8)
                                       || std::is_same_v<T, std::u8string>
#endif
    ;

template <typename T>
inline constexpr bool is_name_pointer =
    std::is_same_v<T, char*> || std::is_same_v<T, const char*> || std::is_same_v<T, std::nullptr_t>
#if defined(QUARN_NARROWIO_CHAR8)
    || std::is_same_v<T, char8_t*> || std::is_same_v<T, const char8_t*>
#endif
    ;

// Every argument is text, one at least a string object.
template <typename... Texts>
using if_name_string = std::enable_if_t<((is_name_string<std::decay_t<Texts>> ||
                                          is_name_pointer<std::decay_t<Texts>>)&&...) &&
                                            (is_name_string<std::decay_t<Texts>> || ...),
                                        int>;

inline const char* name_text(const char* text) noexcept
{
    return text;
}

inline const char* name_text(std::nullptr_t) noexcept
{
    return nullptr;
}

inline const char* name_text(const std::string& text) noexcept
{
    return text.c_str();
}

#if defined(QUARN_NARROWIO_CHAR8)
inline const char* name_text(const char8_t* text) noexcept
{
    return as_chars(text);
}

inline const char* name_text(const std::u8string& text) noexcept
{
    return as_chars(text.c_str());
}
#endif

} // namespace quarn::narrowio::detail

#endif
