/*
 * Turns short stretches of UTF-8 into UTF-16 one element at a time, with a separate function for
 * each kind of text. The converting functions return how long a prefix was of their kind, and a
 * short result marks where another kind must take over. That result counts source bytes, whole
 * blocks or four-byte sequences, depending on the function.
 */
#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF16_PLAIN_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF16_PLAIN_HPP

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode_sequences.hpp>

#include <cstddef>
#include <cstdint>

// The blocks of a conversion from UTF-8 to UTF-16 element by element, for a
// target without SSE2: the functions of transcode_to_utf16_sse2.hpp, with the
// same signatures and under the same contract.

namespace quarn::narrowio::detail::transcode_runs {

inline bool ascii_block(const char* in) noexcept
{
    return all_ascii(in);
}

inline std::size_t widen_ascii_16(const char* in, wide_char* out) noexcept
{
    std::size_t n = 16;
    // All 16 units are written even past a non-ASCII byte, so `out` needs room for 16; n keeps the
    // index of the first such byte.
    for (std::size_t i = 0; i < 16; ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        out[i] = byte;
        if (byte >= 0x80 && n == 16)
            n = i;
    }
    return n;
}

inline std::size_t widen_ascii_blocks(const char* in, wide_char* out, std::size_t blocks) noexcept
{
    std::size_t done = 0;
    while (done != blocks && widen_ascii_16(in + 16 * done, out + 16 * done) == 16)
        ++done;
    return done;
}

inline std::size_t decode_single_bytes_16(const char* in, wide_char* out) noexcept
{
    std::size_t n = 0;
    for (; n < 16; ++n) {
        const auto byte = static_cast<unsigned char>(in[n]);
        const bool lead = byte >= 0xC2 && byte <= 0xF4;
        // A lead at index 15 ends the prefix because its follower is out of view. C3 41 gives
        // U+FFFD and 0041, while C3 A9 stops at the C3.
        if (lead && (n == 15 || is_continuation(static_cast<unsigned char>(in[n + 1]))))
            break;
        out[n] = byte < 0x80 ? byte : static_cast<wide_char>(replacement_character);
    }
    return n;
}

inline unsigned decode_two_byte_8(const char* in, wide_char* out) noexcept
{
    unsigned n = 0;
    for (; n < 16; n += 2) {
        const unsigned lead = static_cast<unsigned char>(in[n]);
        const unsigned second = static_cast<unsigned char>(in[n + 1]);
        if (lead < 0xC2 || lead > 0xDF || !is_continuation(second))
            break;
        // C3 A9 gives (03 << 6) | 29 = 00E9. n counts bytes, hence the halved index.
        out[n / 2] = static_cast<wide_char>(((lead & 0x1Fu) << 6) | (second & 0x3Fu));
    }
    return n;
}

inline std::size_t decode_four_byte_4(const char* in, wide_char* out) noexcept
{
    std::size_t n = 0;
    // n sequences take 4n bytes and fill 2n units.
    for (std::uint32_t cp; n < 4 && four_byte_sequence(in + 4 * n, cp); ++n)
        utf16_put_code_point(cp, out + 2 * n);
    return n;
}

} // namespace quarn::narrowio::detail::transcode_runs

#endif
