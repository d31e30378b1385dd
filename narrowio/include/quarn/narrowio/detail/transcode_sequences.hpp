#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_SEQUENCES_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_SEQUENCES_HPP

#include <quarn/narrowio/detail/codecs.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Several bytes of output are stored at once as one integer, lowest byte
// first: every target is little-endian.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the bounded conversions store integers as little-endian bytes"
#endif

// One sequence or unit at a time, in either direction: what the plain blocks
// and the loops both build on.

namespace quarn::narrowio::detail::transcode_runs {

constexpr std::size_t block = 16;

inline bool is_continuation(unsigned byte) noexcept
{
    return (byte & 0xC0) == 0x80;
}

inline bool all_ascii(const char* bytes) noexcept
{
    std::uint64_t a, b;
    std::memcpy(&a, bytes, 8);
    std::memcpy(&b, bytes + 8, 8);
    return ((a | b) & 0x8080808080808080u) == 0;
}

inline bool four_byte_sequence(const char* in, std::uint32_t& cp) noexcept
{
    std::uint32_t word;
    std::memcpy(&word, in, sizeof word);
    cp = ((word & 0x07u) << 18) | ((word & 0x3F00u) << 4) | ((word >> 10) & 0xFC0u) |
         ((word >> 24) & 0x3Fu);
    return (word & 0xC0C0C0F8u) == 0x808080F0u && cp >= 0x10000 && cp <= 0x10FFFF;
}

inline bool three_byte_sequence(const char* in, std::uint32_t& cp) noexcept
{
    std::uint32_t word;
    std::memcpy(&word, in, sizeof word);
    if ((word & 0xC0C0F0u) != 0x8080E0u)
        return false;
    cp = ((word & 0x0Fu) << 12) | ((word & 0x3F00u) >> 2) | ((word >> 16) & 0x3Fu);
    return cp >= 0x800 && (cp & 0xF800) != 0xD800;
}

inline bool all_ascii(const wide_char* units) noexcept
{
    std::uint64_t a, b, c, d;
    std::memcpy(&a, units, 8);
    std::memcpy(&b, units + 4, 8);
    std::memcpy(&c, units + 8, 8);
    std::memcpy(&d, units + 12, 8);
    return ((a | b | c | d) & 0xFF80FF80FF80FF80u) == 0;
}

inline bool surrogate_pair(const wide_char* in, std::uint32_t& bytes) noexcept
{
    const std::uint32_t high = static_cast<std::uint16_t>(in[0]);
    const std::uint32_t low = static_cast<std::uint16_t>(in[1]);
    const std::uint32_t cp = 0x10000 + (((high & 0x3FF) << 10) | (low & 0x3FF));
    bytes = (0xF0 | (cp >> 18)) | ((0x80 | ((cp >> 12) & 0x3F)) << 8) |
            ((0x80 | ((cp >> 6) & 0x3F)) << 16) | ((0x80 | (cp & 0x3F)) << 24);
    return (high & 0xFC00) == 0xD800 && (low & 0xFC00) == 0xDC00;
}

// A unit from U+0080 up outside the surrogates as its two bytes or three,
// lowest first, selected by a mask rather than a branch: text that mixes
// widths within every word would mispredict at each change. Below U+0800 the
// two-byte form is the three-byte form without its lead, with the lead's bit
// 6 set.
inline std::uint32_t letter_bytes(std::uint32_t unit) noexcept
{
    const std::uint32_t three = unit >= 0x800;
    const std::uint32_t as_three =
        0x8080E0 | (unit >> 12) | (((unit >> 6) & 0x3F) << 8) | ((unit & 0x3F) << 16);
    const std::uint32_t as_two = (as_three >> 8) | 0x40;
    return as_two ^ ((as_two ^ as_three) & (0 - three));
}

// One unit outside the surrogates as one to three bytes, stored as four,
// ASCII selected by a mask too.
inline char* put_bmp_unit(std::uint32_t unit, char* out) noexcept
{
    const std::uint32_t two = unit >= 0x80;
    const std::uint32_t three = unit >= 0x800;
    const std::uint32_t bytes = unit ^ ((unit ^ letter_bytes(unit)) & (0 - two));
    std::memcpy(out, &bytes, sizeof bytes);
    return out + 1 + two + three;
}

// The same for a unit from U+0080 up, without the choice of ASCII: the
// letters between ASCII that call it are never ASCII.
inline char* put_letter(std::uint32_t unit, char* out) noexcept
{
    const std::uint32_t three = unit >= 0x800;
    const std::uint32_t bytes = letter_bytes(unit);
    std::memcpy(out, &bytes, sizeof bytes);
    return out + 2 + three;
}

} // namespace quarn::narrowio::detail::transcode_runs

#endif
