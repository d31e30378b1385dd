#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF16_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF16_HPP

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode_sequences.hpp>

// Blocks of 16 bytes, in SSE2 registers where the processor has
// them (every x86-64 one) and element by element elsewhere. Each converts a
// whole block into the output but reports how many leading elements are of
// its kind: the caller keeps those, and what it wrote past them is written
// again by whatever comes next.
#if defined(__SSE2__)
#include <quarn/narrowio/detail/transcode_to_utf16_sse2.hpp>
#else
#include <quarn/narrowio/detail/transcode_to_utf16_plain.hpp>
#endif
// Beside the SSE2 blocks on x86-64, a wide form of one loop for the
// processors that have it, unless a build asks for SSE2 alone.
#if defined(__SSE2__) && defined(__x86_64__) && !defined(QUARN_NARROWIO_TRANSCODE_SSE2_ONLY)
#define QUARN_NARROWIO_TRANSCODE_AVX512 1
#include <quarn/narrowio/detail/transcode_to_utf16_avx512.hpp>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The loops of a conversion from UTF-8 to UTF-16: runs of one kind of text
// for the element-wise rule, and the bulk while whole blocks remain.

namespace quarn::narrowio::detail::transcode_runs {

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
    for (std::uint32_t cp; room >= 2 && end - cursor >= 4 && four_byte_sequence(cursor, cp);
         room -= 2) {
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

// A letter of two or three bytes; `in` has at least four.
inline bool letter(const char* in, std::uint32_t& cp, unsigned& width) noexcept
{
    const unsigned lead = static_cast<unsigned char>(in[0]);
    const unsigned second = static_cast<unsigned char>(in[1]);
    if (lead >= 0xC2 && lead < 0xE0) {
        cp = ((lead & 0x1Fu) << 6) | (second & 0x3Fu);
        width = 2;
        return is_continuation(second);
    }
    width = 3;
    return three_byte_sequence(in, cp);
}

// Such a letter, then an ASCII byte; `in` has at least five bytes.
inline bool lone_letter(const char* in, std::uint32_t& cp, unsigned& width) noexcept
{
    return letter(in, cp, width) && static_cast<unsigned char>(in[width]) < 0x80;
}

// One or two such letters, then an ASCII byte, as in Latin text: true with
// the first letter; `in` has at least seven bytes.
inline bool latin_letters(const char* in, std::uint32_t& cp, unsigned& width) noexcept
{
    if (!letter(in, cp, width))
        return false;
    std::uint32_t next;
    unsigned next_width;
    return static_cast<unsigned char>(in[width]) < 0x80 ||
           lone_letter(in + width, next, next_width);
}

// ASCII at the start of the source, or of a block loop's stretch, in whole
// blocks and then the ASCII prefix of the next: inline in the caller, so that
// ASCII text, such as most file names, costs no call.
[[gnu::always_inline]] inline void ascii_prefix(const char*& cursor, const char* end,
                                                wide_char*& pos, std::size_t& room) noexcept
{
    const std::size_t blocks = std::min(static_cast<std::size_t>(end - cursor), room) / 16;
    std::size_t n = 16 * widen_ascii_blocks(cursor, pos, blocks);
    if (n != 16 * blocks)
        n += widen_ascii_16(cursor + n, pos + n);
    cursor += n;
    pos += n;
    room -= n;
}

// The bulk of a conversion from UTF-8, while 16 bytes of source and 16 units
// of room remain: whole blocks and their leading runs where the text allows,
// one sequence at a time otherwise, and the rule itself for ill-formed input,
// which here can never be cut off by the end. Each kind of text loops on its
// own while the text stays of its kind: ASCII, Latin text with marks,
// alphabetic text of two-byte letters, syllabic text of three-byte letters,
// and four-byte sequences.
[[gnu::always_inline]] inline void decode_blocks(const char*& cursor_ref, const char* end,
                                                 wide_char*& pos_ref,
                                                 std::size_t& room_ref) noexcept
{
    // Locals, which the stores into the output cannot be taken to change.
    const char* cursor = cursor_ref;
    wide_char* pos = pos_ref;
    std::size_t room = room_ref;
    const auto open = [&](std::size_t source, std::size_t units) {
        return end - cursor >= static_cast<std::ptrdiff_t>(source) && room >= units;
    };
    // The last cursor at which a block of source and of room remains, for a
    // loop whose every step takes as many bytes as units or more.
    const auto block_stop = [&] {
        return cursor + std::min(static_cast<std::size_t>(end - cursor) - 16, room - 16);
    };
    while (open(16, 16)) {
        const unsigned lead = static_cast<unsigned char>(*cursor);
        std::uint32_t cp;
        std::size_t n;
        if (lead < 0x80) {
            ascii_prefix(cursor, end, pos, room);
            continue;
        }
        if (lead < 0xC2 || lead > 0xF4 || !is_continuation(static_cast<unsigned char>(cursor[1]))) {
            n = decode_single_bytes_16(cursor, pos);
            cursor += n;
            pos += n;
            room -= n;
            continue;
        }
        // Latin text: ASCII with letters of two or three bytes, one or two
        // in a row, each taken on its own between blocks of ASCII.
        unsigned width;
        if (lone_letter(cursor, cp, width)) {
            const char* const stop = block_stop();
            wide_char* const start = pos;
            for (;;) {
                *pos++ = static_cast<wide_char>(cp);
                cursor += width;
                if (cursor > stop)
                    break;
                if (static_cast<unsigned char>(*cursor) >= 0x80) {
                    // The second of two, followed by ASCII.
                    if (!lone_letter(cursor, cp, width))
                        break;
                    continue;
                }
                n = widen_ascii_16(cursor, pos);
                cursor += n;
                pos += n;
                if (n == 16 || cursor > stop || !latin_letters(cursor, cp, width))
                    break;
            }
            room -= static_cast<std::size_t>(pos - start);
            continue;
        }
        // Alphabetic text, as Cyrillic, Greek, Arabic or Hebrew: words of
        // two-byte letters, the spaces and punctuation between them and
        // ASCII runs shorter than a block, and lone three-byte letters or
        // marks of punctuation.
#if defined(QUARN_NARROWIO_TRANSCODE_AVX512)
        if (lead < 0xE0 && open(33, 32) && has_compress_blocks()) {
            decode_two_byte_blocks_avx512(cursor, end, pos, room);
            continue;
        }
#endif
        if (lead < 0xE0) {
            const char* const stop = block_stop();
            wide_char* const start = pos;
            while (cursor <= stop) {
                // The letters of a word, then the ASCII byte after them: the
                // space between words.
                const unsigned letters = decode_two_byte_8(cursor, pos);
                if (letters == 16) {
                    cursor += 16;
                    pos += 8;
                    continue;
                }
                cursor += letters;
                pos += letters / 2;
                // A branch rather than arithmetic on the byte: the space is
                // there after nearly every word, and a prediction does not
                // wait for the load as the next step's address would.
                if (static_cast<unsigned char>(*cursor) >= 0x80) {
                    if (cursor > stop)
                        break;
                    std::uint32_t after;
                    if (!three_byte_sequence(cursor, cp) || three_byte_sequence(cursor + 3, after))
                        break;
                    *pos++ = static_cast<wide_char>(cp);
                    cursor += 3;
                    continue;
                }
                *pos++ = static_cast<unsigned char>(*cursor++);
                // ASCII after the space: one more, as after a comma, then a
                // run shorter than a block, which goes on with the words
                // around it.
                if (cursor > stop || static_cast<unsigned char>(*cursor) >= 0x80)
                    continue;
                if (static_cast<unsigned char>(cursor[1]) >= 0x80) {
                    *pos++ = static_cast<unsigned char>(*cursor++);
                    continue;
                }
                n = widen_ascii_16(cursor, pos);
                cursor += n;
                pos += n;
                // A long run of ASCII, or a lone letter after a few ASCII
                // ones, is Latin text, which the loop above takes faster.
                if (n == 16 ||
                    (n >= 3 && cursor <= stop && static_cast<unsigned char>(cursor[2]) < 0x80))
                    break;
            }
            room -= static_cast<std::size_t>(pos - start);
            continue;
        }
        // Syllabic text, as Chinese, Japanese, Korean, Hindi or Thai: one
        // three-byte letter at a time, with the space between words and
        // ASCII runs shorter than a block. Each letter moves the cursor by
        // three, so the next letter's load waits for nothing but a
        // predicted test, where a block's length would come from its own
        // bytes.
        if (lead < 0xF0 && three_byte_sequence(cursor, cp)) {
            const char* const stop = block_stop();
            wide_char* const start = pos;
            for (;;) {
                *pos++ = static_cast<wide_char>(cp);
                cursor += 3;
                if (cursor > stop)
                    break;
                if (three_byte_sequence(cursor, cp))
                    continue;
                if (static_cast<unsigned char>(*cursor) >= 0x80)
                    break;
                *pos++ = static_cast<unsigned char>(*cursor++);
                if (three_byte_sequence(cursor, cp))
                    continue;
                if (cursor > stop || static_cast<unsigned char>(*cursor) >= 0x80)
                    break;
                n = widen_ascii_16(cursor, pos);
                cursor += n;
                pos += n;
                if (n == 16 || cursor > stop || !three_byte_sequence(cursor, cp))
                    break;
            }
            room -= static_cast<std::size_t>(pos - start);
            continue;
        }
        if (lead >= 0xF0 && four_byte_sequence(cursor, cp)) {
            do {
                while (open(16, 16) && decode_four_byte_4(cursor, pos) == 4) {
                    cursor += 16;
                    pos += 8;
                    room -= 8;
                }
                if (!open(16, 16) || !four_byte_sequence(cursor, cp))
                    break;
                pos = utf16_put_code_point(cp, pos);
                cursor += 4;
                room -= 2;
            } while (open(16, 16) && four_byte_sequence(cursor, cp));
            continue;
        }
        cp = utf8_next_code_point(cursor, end);
        *pos++ = static_cast<wide_char>(cp >= cp_truncated ? replacement_character : cp);
        --room;
    }
    cursor_ref = cursor;
    pos_ref = pos;
    room_ref = room;
}

} // namespace quarn::narrowio::detail::transcode_runs

#endif
