#ifndef QUARN_NARROWIO_DETAIL_UTF8_CHARS_HPP
#define QUARN_NARROWIO_DETAIL_UTF8_CHARS_HPP

// C++20 gives u8"..." literals their own type, char8_t, which does not convert
// to char. The public headers add overloads taking it, inline, that pass the
// same bytes on to the functions taking char.
#if defined(__cpp_char8_t) && __cplusplus >= 202002L
#define QUARN_NARROWIO_CHAR8 1

#include <type_traits>

namespace quarn::narrowio::detail {

template <typename T>
concept utf8_char = std::is_same_v<T, char> || std::is_same_v<T, char8_t>;

// True when at least one of several text arguments is char8_t: the calls
// with char only are the library's own functions.
template <typename... T>
concept any_char8 = (std::is_same_v<T, char8_t> || ...);

inline const char* as_chars(const char* text) noexcept
{
    return text;
}

inline const char* as_chars(const char8_t* text) noexcept
{
    return reinterpret_cast<const char*>(text);
}

inline char* as_chars(char8_t* text) noexcept
{
    return reinterpret_cast<char*>(text);
}

} // namespace quarn::narrowio::detail

#endif

#endif
