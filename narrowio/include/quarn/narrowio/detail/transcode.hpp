#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_HPP

#include <quarn/narrowio/detail/codecs.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn::narrowio::detail {

// Bounded conversions. One element of `capacity` is kept for the terminating
// zero, which is written on success and on failure alike. A code point that
// does not fit whole is not written, and the result is then null. Ill-formed
// input becomes U+FFFD.
//
// The element-wise loop below is the rule. Ahead of it, runs of one kind of
// well-formed text are converted by loops made for that kind: each takes an
// element only when the source holds it whole and the output has room for
// what the rule would write, so together they write what the rule writes and
// read nothing it would not. A run that cannot start leaves the next element
// to the rule.

// Several bytes of output are stored at once as one integer, lowest byte
// first: every target is little-endian.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the bounded conversions store integers as little-endian bytes"
#endif

namespace transcode_runs {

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

inline bool all_ascii(const wide_char* units) noexcept
{
    std::uint64_t a, b, c, d;
    std::memcpy(&a, units, 8);
    std::memcpy(&b, units + 4, 8);
    std::memcpy(&c, units + 8, 8);
    std::memcpy(&d, units + 12, 8);
    return ((a | b | c | d) & 0xFF80FF80FF80FF80u) == 0;
}

// Widens n ASCII bytes through local arrays, so that the compiler can keep
// them in vector registers.
template <std::size_t n>
inline void widen_ascii_block(const char*& cursor, wide_char*& pos, std::size_t& room) noexcept
{
    unsigned char bytes[n];
    std::memcpy(bytes, cursor, sizeof bytes);
    wide_char units[n];
    for (std::size_t i = 0; i < n; ++i)
        units[i] = bytes[i];
    std::memcpy(pos, units, sizeof units);
    cursor += n;
    pos += n;
    room -= n;
}

inline void widen_ascii(const char*& cursor, const char* end, wide_char*& pos,
                        std::size_t& room) noexcept
{
    while (end - cursor >= static_cast<std::ptrdiff_t>(block) && room >= block && all_ascii(cursor))
        widen_ascii_block<block>(cursor, pos, room);
    // Half a block more, for ASCII that ends within the next 16 bytes, as
    // between the accented letters of Latin-script prose.
    constexpr std::size_t half = block / 2;
    if (end - cursor >= static_cast<std::ptrdiff_t>(half) && room >= half) {
        std::uint64_t word;
        std::memcpy(&word, cursor, sizeof word);
        if ((word & 0x8080808080808080u) == 0)
            widen_ascii_block<half>(cursor, pos, room);
    }
    // Then byte by byte, up to the next non-ASCII one.
    for (; cursor != end && room != 0 && static_cast<unsigned char>(*cursor) < 0x80; --room)
        *pos++ = static_cast<unsigned char>(*cursor++);
}

inline void decode_two_byte_run(const char*& cursor, const char* end, wide_char*& pos,
                                std::size_t& room) noexcept
{
    for (; room != 0 && end - cursor >= 2; --room) {
        const unsigned lead = static_cast<unsigned char>(cursor[0]);
        const unsigned second = static_cast<unsigned char>(cursor[1]);
        if (lead < 0xC2 || lead > 0xDF || !is_continuation(second))
            break;
        *pos++ = static_cast<wide_char>(((lead & 0x1Fu) << 6) | (second & 0x3Fu));
        cursor += 2;
    }
}

inline void decode_three_byte_run(const char*& cursor, const char* end, wide_char*& pos,
                                  std::size_t& room) noexcept
{
    for (; room != 0 && end - cursor >= 3; --room) {
        const unsigned lead = static_cast<unsigned char>(cursor[0]);
        const unsigned second = static_cast<unsigned char>(cursor[1]);
        const unsigned third = static_cast<unsigned char>(cursor[2]);
        if ((lead & 0xF0) != 0xE0 || !is_continuation(second) || !is_continuation(third))
            break;
        const std::uint32_t cp = ((lead & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
            break;
        *pos++ = static_cast<wide_char>(cp);
        cursor += 3;
    }
}

inline void decode_four_byte_run(const char*& cursor, const char* end, wide_char*& pos,
                                 std::size_t& room) noexcept
{
    for (; room >= 2 && end - cursor >= 4; room -= 2) {
        const unsigned lead = static_cast<unsigned char>(cursor[0]);
        const unsigned second = static_cast<unsigned char>(cursor[1]);
        const unsigned third = static_cast<unsigned char>(cursor[2]);
        const unsigned fourth = static_cast<unsigned char>(cursor[3]);
        if ((lead & 0xF8) != 0xF0 || !is_continuation(second) || !is_continuation(third) ||
            !is_continuation(fourth))
            break;
        const std::uint32_t cp = ((lead & 0x07u) << 18) | ((second & 0x3Fu) << 12) |
                                 ((third & 0x3Fu) << 6) | (fourth & 0x3Fu);
        if (cp < 0x10000 || cp > 0x10FFFF)
            break;
        pos = utf16_put_code_point(cp, pos);
        cursor += 4;
    }
}

// The run that the lead byte calls for; true if it took anything.
inline bool decode_run(const char*& cursor, const char* end, wide_char*& pos,
                       std::size_t& room) noexcept
{
    const char* const start = cursor;
    const unsigned lead = static_cast<unsigned char>(*cursor);
    if (lead < 0x80)
        widen_ascii(cursor, end, pos, room);
    else if (lead < 0xC2)
        return false;
    else if (lead < 0xE0)
        decode_two_byte_run(cursor, end, pos, room);
    else if (lead < 0xF0)
        decode_three_byte_run(cursor, end, pos, room);
    else if (lead < 0xF5)
        decode_four_byte_run(cursor, end, pos, room);
    return cursor != start;
}

inline void narrow_ascii(const wide_char*& cursor, const wide_char* end, char*& pos,
                         std::size_t& room) noexcept
{
    while (end - cursor >= static_cast<std::ptrdiff_t>(block) && room >= block &&
           all_ascii(cursor)) {
        std::uint16_t units[block];
        std::memcpy(units, cursor, sizeof units);
        char bytes[block];
        for (std::size_t i = 0; i < block; ++i)
            bytes[i] = static_cast<char>(units[i]);
        std::memcpy(pos, bytes, sizeof bytes);
        cursor += block;
        pos += block;
        room -= block;
    }
}

// Units below U+0800, one byte or two each, four at a time: the bytes of all
// four are made at once, then stored two per unit with the output advanced by
// one or two, so that text mixing the two (words and the spaces between them)
// does not mispredict at every change. For a one-byte unit the second byte
// lies where the next write begins, which every path makes, the terminator
// included. Four ASCII units after the first block end the run where an ASCII
// block could follow, leaving them to it.
inline void encode_short_run(const wide_char*& cursor, const wide_char* end, char*& pos,
                             std::size_t& room) noexcept
{
    constexpr std::uint64_t lanes = 0x0001000100010001u;
    const std::size_t n = std::min({static_cast<std::size_t>(end - cursor), room / 2, 4 * block});
    const wide_char* in = cursor;
    char* out = pos;
    const wide_char* const stop = cursor + n;
    for (; stop - in >= 4; in += 4) {
        std::uint64_t quad = 0;
        for (std::size_t k = 0; k < 4; ++k)
            quad |= std::uint64_t{static_cast<std::uint16_t>(in[k])} << (16 * k);
        if ((quad & (0xF800 * lanes)) != 0)
            break;
        // Bit 15 of a lane is set for a unit of two bytes, 0x80 and up.
        const std::uint64_t two = ((quad + 0x7F80 * lanes) >> 15) & lanes;
        if (two == 0 && in != cursor && end - in >= static_cast<std::ptrdiff_t>(block))
            break;
        const std::uint64_t as_two = two * 0xFFFF;
        const std::uint64_t lead = ((quad >> 6) & (0x1F * lanes)) | (0xC0 * lanes);
        const std::uint64_t trail = (quad & (0x3F * lanes)) | (0x80 * lanes);
        const std::uint64_t bytes = ((quad & ~as_two) | (lead & as_two)) | (trail << 8);
        for (std::size_t k = 0; k < 4; ++k) {
            const auto pair = static_cast<std::uint16_t>(bytes >> (16 * k));
            std::memcpy(out, &pair, sizeof pair);
            out += 1 + ((two >> (16 * k)) & 1);
        }
    }
    // The block that stopped the loop may still begin with units of the run,
    // as in text that mixes them with units of three bytes.
    const wide_char* const last = in + std::min<std::ptrdiff_t>(stop - in, 3);
    for (; in != last; ++in) {
        const std::uint32_t unit = static_cast<std::uint16_t>(*in);
        if (unit >= 0x800)
            break;
        const std::uint32_t two = unit >= 0x80;
        out[0] = static_cast<char>(two ? 0xC0 | (unit >> 6) : unit);
        out[1] = static_cast<char>(0x80 | (unit & 0x3F));
        out += 1 + two;
    }
    room -= static_cast<std::size_t>(out - pos);
    pos = out;
    cursor = in;
}

inline void encode_three_byte_run(const wide_char*& cursor, const wide_char* end, char*& pos,
                                  std::size_t& room) noexcept
{
    for (; room >= 3 && cursor != end; room -= 3) {
        const std::uint32_t unit = static_cast<std::uint16_t>(*cursor);
        if (unit < 0x800 || (unit >= 0xD800 && unit <= 0xDFFF))
            break;
        pos[0] = static_cast<char>(0xE0 | (unit >> 12));
        pos[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        pos[2] = static_cast<char>(0x80 | (unit & 0x3F));
        pos += 3;
        ++cursor;
    }
}

inline void encode_pair_run(const wide_char*& cursor, const wide_char* end, char*& pos,
                            std::size_t& room) noexcept
{
    const std::size_t n = std::min(static_cast<std::size_t>(end - cursor) / 2, room / 4);
    const wide_char* in = cursor;
    char* out = pos;
    for (; in != cursor + 2 * n; in += 2) {
        const std::uint32_t high = static_cast<std::uint16_t>(in[0]);
        const std::uint32_t low = static_cast<std::uint16_t>(in[1]);
        if ((high & 0xFC00) != 0xD800 || (low & 0xFC00) != 0xDC00)
            break;
        const std::uint32_t cp = 0x10000 + (((high & 0x3FF) << 10) | (low & 0x3FF));
        const std::uint32_t bytes = (0xF0 | (cp >> 18)) | ((0x80 | ((cp >> 12) & 0x3F)) << 8) |
                                    ((0x80 | ((cp >> 6) & 0x3F)) << 16) |
                                    ((0x80 | (cp & 0x3F)) << 24);
        std::memcpy(out, &bytes, sizeof bytes);
        out += 4;
    }
    room -= static_cast<std::size_t>(out - pos);
    pos = out;
    cursor = in;
}

// The run that the first unit calls for; true if it took anything.
inline bool encode_run(const wide_char*& cursor, const wide_char* end, char*& pos,
                       std::size_t& room) noexcept
{
    const wide_char* const start = cursor;
    const std::uint32_t unit = static_cast<std::uint16_t>(*cursor);
    if (unit < 0x800) {
        if (unit < 0x80)
            narrow_ascii(cursor, end, pos, room);
        if (cursor == start)
            encode_short_run(cursor, end, pos, room);
    } else if (unit < 0xD800 || unit > 0xDFFF) {
        encode_three_byte_run(cursor, end, pos, room);
    } else {
        encode_pair_run(cursor, end, pos, room);
    }
    return cursor != start;
}

} // namespace transcode_runs

inline wide_char* transcode_to_utf16(wide_char* out, std::size_t capacity, const char* begin,
                                     const char* end) noexcept
{
    if (capacity == 0)
        return nullptr;
    std::size_t room = capacity - 1;
    wide_char* pos = out;
    const char* cursor = begin;
    bool fitted = true;
    while (cursor != end) {
        if (transcode_runs::decode_run(cursor, end, pos, room))
            continue;
        std::uint32_t cp = utf8_next_code_point(cursor, end);
        if (cp >= cp_truncated)
            cp = replacement_character;
        const auto width = static_cast<std::size_t>(utf16_sequence_length(cp));
        if (room < width) {
            fitted = false;
            break;
        }
        pos = utf16_put_code_point(cp, pos);
        room -= width;
    }
    *pos = 0;
    return fitted ? out : nullptr;
}

inline char* transcode_to_utf8(char* out, std::size_t capacity, const wide_char* begin,
                               const wide_char* end) noexcept
{
    if (capacity == 0)
        return nullptr;
    std::size_t room = capacity - 1;
    char* pos = out;
    const wide_char* cursor = begin;
    bool fitted = true;
    while (cursor != end) {
        if (transcode_runs::encode_run(cursor, end, pos, room))
            continue;
        std::uint32_t cp = utf16_next_code_point(cursor, end);
        if (cp >= cp_truncated)
            cp = replacement_character;
        const auto width = static_cast<std::size_t>(utf8_sequence_length(cp));
        if (room < width) {
            fitted = false;
            break;
        }
        pos = utf8_put_code_point(cp, pos);
        room -= width;
    }
    *pos = 0;
    return fitted ? out : nullptr;
}

} // namespace quarn::narrowio::detail

#endif
