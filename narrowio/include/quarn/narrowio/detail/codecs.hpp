#ifndef QUARN_NARROWIO_DETAIL_CODECS_HPP
#define QUARN_NARROWIO_DETAIL_CODECS_HPP

#include <quarn/narrowio/config.hpp>

#include <cstdint>

namespace quarn::narrowio::detail {

// Both sentinels lie above every code point, so `cp >= cp_truncated` tests
// for either.
constexpr std::uint32_t cp_invalid = 0xFFFFFFFFu;
constexpr std::uint32_t cp_truncated = 0xFFFFFFFEu;
constexpr std::uint32_t replacement_character = 0xFFFDu;

inline int utf8_sequence_length(std::uint32_t cp) noexcept
{
    return cp <= 0x7F ? 1 : cp <= 0x7FF ? 2 : cp <= 0xFFFF ? 3 : 4;
}

inline int utf16_sequence_length(std::uint32_t cp) noexcept
{
    return cp <= 0xFFFF ? 1 : 2;
}

// Decodes one code point and advances `cursor` past what it consumed. A
// sequence broken by a byte that does not continue it ends before that byte,
// which the next call decodes afresh, so that ill-formed text never takes the
// character after it; a complete but overlong, surrogate or out-of-range
// sequence consumes its lead byte only.
inline std::uint32_t utf8_next_code_point(const char*& cursor, const char* end) noexcept
{
    if (cursor == end)
        return cp_truncated;
    const auto lead = static_cast<unsigned char>(*cursor++);
    if (lead < 0x80)
        return lead;

    int trailing;
    std::uint32_t value;
    if (lead < 0xC2)
        return cp_invalid;
    if (lead < 0xE0) {
        trailing = 1;
        value = lead & 0x1Fu;
    } else if (lead < 0xF0) {
        trailing = 2;
        value = lead & 0x0Fu;
    } else if (lead < 0xF5) {
        trailing = 3;
        value = lead & 0x07u;
    } else {
        return cp_invalid;
    }

    const char* after_lead = cursor;
    for (int i = 0; i < trailing; ++i) {
        if (cursor == end)
            return cp_truncated;
        const auto byte = static_cast<unsigned char>(*cursor);
        if ((byte & 0xC0) != 0x80)
            return cp_invalid;
        ++cursor;
        value = (value << 6) | (byte & 0x3Fu);
    }

    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
        utf8_sequence_length(value) != trailing + 1) {
        cursor = after_lead;
        return cp_invalid;
    }
    return value;
}

inline char* utf8_put_code_point(std::uint32_t cp, char* out) noexcept
{
    switch (utf8_sequence_length(cp)) {
    case 1:
        *out++ = static_cast<char>(cp);
        break;
    case 2:
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    case 3:
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    default:
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    }
    return out;
}

// Must be called with `cursor` before `end`. A high surrogate followed by a
// unit that is not a low surrogate consumes itself only.
inline std::uint32_t utf16_next_code_point(const wide_char*& cursor, const wide_char* end) noexcept
{
    const std::uint32_t u = static_cast<std::uint16_t>(*cursor++);
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    if (u >= 0xDC00)
        return cp_invalid;
    if (cursor == end)
        return cp_truncated;
    const std::uint32_t v = static_cast<std::uint16_t>(*cursor);
    if (v < 0xDC00 || v > 0xDFFF)
        return cp_invalid;
    ++cursor;
    return 0x10000 + (((u & 0x3FF) << 10) | (v & 0x3FF));
}

inline wide_char* utf16_put_code_point(std::uint32_t cp, wide_char* out) noexcept
{
    if (cp <= 0xFFFF) {
        *out++ = static_cast<wide_char>(cp);
    } else {
        const std::uint32_t d = cp - 0x10000;
        *out++ = static_cast<wide_char>(0xD800 | (d >> 10));
        *out++ = static_cast<wide_char>(0xDC00 | (d & 0x3FF));
    }
    return out;
}

} // namespace quarn::narrowio::detail

#endif
