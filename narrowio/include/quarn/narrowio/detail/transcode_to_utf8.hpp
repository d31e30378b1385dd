#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF8_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF8_HPP

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode_sequences.hpp>

// Blocks of 8 or 16 units, in SSE2 registers where the processor has them
// (every x86-64 one) and element by element elsewhere. Each converts a whole
// block into the output but reports how many leading elements are of its
// kind: the caller keeps those, and what it wrote past them is written again
// by whatever comes next.
#if defined(__SSE2__)
#include <quarn/narrowio/detail/transcode_to_utf8_sse2.hpp>
#else
#include <quarn/narrowio/detail/transcode_to_utf8_plain.hpp>
#endif
// Beside the SSE2 blocks on x86-64, a wide form of one of them for the
// processors that have it, unless a build asks for SSE2 alone, as the tests
// of that form do on a processor with the wide one.
#if defined(__SSE2__) && defined(__x86_64__) && !defined(QUARN_NARROWIO_TRANSCODE_SSE2_ONLY)
#define QUARN_NARROWIO_TRANSCODE_AVX512 1
#include <quarn/narrowio/detail/transcode_to_utf8_avx512.hpp>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The loops of a conversion from UTF-16 to UTF-8: runs of one kind of text
// for the element-wise rule, and the bulk while whole blocks remain.

namespace quarn::narrowio::detail::transcode_runs {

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
    for (std::uint32_t bytes; in != cursor + 2 * n && surrogate_pair(in, bytes); in += 2) {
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

// ASCII at the start of the source, in whole blocks and then the ASCII prefix
// of the next: inline in the caller, so that ASCII text, such as most file
// names, costs no call.
[[gnu::always_inline]] inline void ascii_prefix(const wide_char*& cursor, const wide_char* end,
                                                char*& pos, std::size_t& room) noexcept
{
    const std::size_t blocks = std::min(static_cast<std::size_t>(end - cursor), room) / 16;
    std::size_t n = 16 * narrow_ascii_blocks(cursor, pos, blocks);
    if (n != 16 * blocks)
        n += narrow_ascii_16(cursor + n, pos + n);
    cursor += n;
    pos += n;
    room -= n;
}

// Whether a letter begins text of ASCII with letters alone or in twos among
// it: one of the next two units is ASCII after a letter of two bytes, both
// are after one of three, as between the short words of Korean prose the
// gaps are of one space.
inline bool sparse_ahead(const wide_char* cursor, std::uint32_t unit) noexcept
{
    const bool first = static_cast<std::uint16_t>(cursor[1]) < 0x80;
    const bool second = static_cast<std::uint16_t>(cursor[2]) < 0x80;
    return unit < 0x800 ? first || second : first && second;
}

// Letters of any width outside the surrogates, one at a time, each with the
// ASCII after it in one block: accented Latin text, whose letters of two or
// three bytes come alone or in twos between runs of ASCII. The run ends at a
// block of ASCII, a surrogate, or two letters in a row, which may begin
// text of such letters, as a word of Cyrillic or Greek.
inline void encode_sparse(const wide_char*& cursor_ref, const wide_char* end, char*& pos_ref,
                          std::size_t& room_ref) noexcept
{
    const wide_char* cursor = cursor_ref;
    char* pos = pos_ref;
    char* const limit = pos + (room_ref - 32);
    std::uint32_t unit = static_cast<std::uint16_t>(*cursor);
    for (;;) {
        pos = put_letter(unit, pos);
        ++cursor;
        if (end - cursor < 16 || pos > limit)
            break;
        const std::size_t n = narrow_ascii_16(cursor, pos);
        cursor += n;
        pos += n;
        if (n == 0 || n == 16 || end - cursor < 16 || pos > limit)
            break;
        unit = static_cast<std::uint16_t>(*cursor);
        if ((unit & 0xF800) == 0xD800)
            break;
    }
    room_ref -= static_cast<std::size_t>(pos - pos_ref);
    cursor_ref = cursor;
    pos_ref = pos;
}

// The bulk of a conversion from UTF-16, while 8 units of source and 32 bytes
// of room remain: ASCII blocks, letters with ASCII next to them one at a time
// with the ASCII after each, units below U+0800 sixteen at a time where 16
// units and 64 bytes remain, mixed widths eight units at a time, surrogate
// pairs in a loop of their own, and the rule for a lone surrogate.
[[gnu::always_inline]] inline void encode_blocks(const wide_char*& cursor_ref, const wide_char* end,
                                                 char*& pos_ref, std::size_t& room_ref) noexcept
{
    const wide_char* cursor = cursor_ref;
    char* pos = pos_ref;
    std::size_t room = room_ref;
    // Eight units make at most 24 bytes, the last of them stored as four.
    // The output position and the room change together, so that the room is
    // tested as a bound on the position.
    const wide_char* const last = end - 8;
    char* const limit = pos + (room - 32);
    const auto open = [&] { return cursor <= last && pos <= limit; };
    while (open()) {
        const std::uint32_t unit = static_cast<std::uint16_t>(*cursor);
        std::size_t n;
        if (unit < 0x80) {
            if (end - cursor >= 16) {
                n = narrow_ascii_16(cursor, pos);
                if (n == 16) {
                    const std::size_t blocks =
                        std::min(static_cast<std::size_t>(end - cursor) - 16, room - 16) / 16;
                    n += 16 * narrow_ascii_blocks(cursor + 16, pos + 16, blocks);
                }
            } else {
                n = narrow_ascii_8(cursor, pos);
            }
            cursor += n;
            pos += n;
            room -= n;
        } else if ((unit & 0xF800) != 0xD800 && sparse_ahead(cursor, unit)) {
            encode_sparse(cursor, end, pos, room);
        } else if (unit < 0x800 && end - cursor >= 16 && room >= 64) {
#if defined(QUARN_NARROWIO_TRANSCODE_AVX512)
            if (end - cursor >= 32 && has_compress_blocks())
                encode_short_blocks_avx512(cursor, end, pos, room);
            else
#endif
                encode_short_blocks(cursor, end, pos, room);
        } else if ((unit & 0xF800) != 0xD800) {
            // Mixed widths until a block of ASCII, which the loop above takes.
            char* const start = pos;
            bool ascii;
            do {
                n = encode_mixed_8(cursor, pos, ascii);
                cursor += n;
            } while (n == 8 && !ascii && open());
            room -= static_cast<std::size_t>(pos - start);
        } else if (std::uint32_t bytes; surrogate_pair(cursor, bytes)) {
            do {
                char* const start = pos;
                while (encode_pairs_4(cursor, pos) == 4) {
                    cursor += 8;
                    pos += 16;
                    if (cursor > last || pos > limit)
                        break;
                }
                room -= static_cast<std::size_t>(pos - start);
                if (!open() || !surrogate_pair(cursor, bytes))
                    break;
                std::memcpy(pos, &bytes, sizeof bytes);
                cursor += 2;
                pos += 4;
                room -= 4;
            } while (open() && surrogate_pair(cursor, bytes));
        } else {
            std::uint32_t cp = utf16_next_code_point(cursor, end);
            if (cp >= cp_truncated)
                cp = replacement_character;
            char* const out = utf8_put_code_point(cp, pos);
            room -= static_cast<std::size_t>(out - pos);
            pos = out;
        }
    }
    // The last letters, fewer than a block, as the end of the block of units
    // that ends with the source, over units already written, where the room
    // holds three bytes for each.
    const auto left = static_cast<std::size_t>(end - cursor);
    if (left - 1 < 7 && static_cast<std::uint16_t>(*cursor) >= 0x80 &&
        (static_cast<std::uint16_t>(*cursor) & 0xF800) != 0xD800 && room >= 3 * left &&
        end - cursor_ref >= 8) {
        char* const start = pos;
        cursor += encode_mixed_tail(end - 8, 8 - left, pos);
        room -= static_cast<std::size_t>(pos - start);
    }
    cursor_ref = cursor;
    pos_ref = pos;
    room_ref = room;
}

} // namespace quarn::narrowio::detail::transcode_runs

#endif
