#ifndef QUARN_TESTS_TRANSCODING_TEXT_HPP
#define QUARN_TESTS_TRANSCODING_TEXT_HPP

#include <quarn/narrowio/config.hpp>

#include <cstdio>
#include <string>
#include <string_view>

namespace quarn_test {

using wide_char = quarn::narrowio::detail::wide_char;
using wide_string = std::basic_string<wide_char>;

// Expectations are written as u"" literals, which are UTF-16 on every
// platform; the library's unit type is wchar_t on Windows.
inline wide_string wide(std::u16string_view units)
{
    return wide_string(units.begin(), units.end());
}

// Bytes or units in hexadecimal, for messages about a case.
template <typename Char> std::string hex(std::basic_string_view<Char> text)
{
    std::string out;
    for (Char c : text) {
        char digits[8];
        const unsigned value = sizeof(Char) == 1 ? static_cast<unsigned char>(c) : unsigned(c);
        std::snprintf(digits, sizeof digits, sizeof(Char) == 1 ? "%02X " : "%04X ", value);
        out += digits;
    }
    return out.empty() ? "(empty)" : out.substr(0, out.size() - 1);
}

} // namespace quarn_test

#endif
