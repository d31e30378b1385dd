#ifndef QUARN_NARROWIO_TRANSCODE_HPP
#define QUARN_NARROWIO_TRANSCODE_HPP

#include <quarn/narrowio/codecs.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn::narrowio::detail {

// Bounded conversions. One element of `capacity` is kept for the terminating
// zero, which is written on success and on failure alike. A code point that
// does not fit whole is not written, and the result is then null. Ill-formed
// input becomes U+FFFD.
//
// Runs of ASCII are copied several elements at a time; each block is taken
// only when the source holds it whole and the output has room for it, so the
// fast path reads and writes nothing the element-wise loop would not.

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
        if (static_cast<unsigned char>(*cursor) < 0x80) {
            while (end - cursor >= 8 && room >= 8) {
                std::uint64_t block;
                std::memcpy(&block, cursor, 8);
                if (block & 0x8080808080808080u)
                    break;
                for (int i = 0; i < 8; ++i)
                    pos[i] = static_cast<wide_char>(static_cast<unsigned char>(cursor[i]));
                pos += 8;
                cursor += 8;
                room -= 8;
            }
            if (cursor == end)
                break;
        }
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
        if (static_cast<std::uint16_t>(*cursor) < 0x80) {
            while (end - cursor >= 4 && room >= 4) {
                std::uint64_t block;
                std::memcpy(&block, cursor, 8);
                if (block & 0xFF80FF80FF80FF80u)
                    break;
                for (int i = 0; i < 4; ++i)
                    pos[i] = static_cast<char>(cursor[i]);
                pos += 4;
                cursor += 4;
                room -= 4;
            }
            if (cursor == end)
                break;
        }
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
