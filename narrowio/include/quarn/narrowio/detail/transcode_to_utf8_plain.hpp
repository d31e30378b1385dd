/*
 * Turns short stretches of UTF-16 into UTF-8 one unit or pair at a time, for the loops of
 * encode_blocks. The ASCII and pair functions leave the caller to advance by the count returned,
 * while the mixed and short forms move the output position themselves, as their units differ in
 * width.
 */
#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF8_PLAIN_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF8_PLAIN_HPP

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode_sequences.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The blocks of a conversion from UTF-16 to UTF-8 element by element, for a
// target without SSE2: the functions of transcode_to_utf8_sse2.hpp, with the
// same signatures and under the same contract.

namespace quarn::narrowio::detail::transcode_runs {

inline bool ascii_block(const wide_char* in) noexcept
{
    return all_ascii(in);
}

inline std::size_t narrow_ascii_8(const wide_char* in, char* out) noexcept
{
    std::size_t n = 0;
    for (; n < 8 && static_cast<std::uint16_t>(in[n]) < 0x80; ++n)
        out[n] = static_cast<char>(in[n]);
    return n;
}

inline std::size_t narrow_ascii_16(const wide_char* in, char* out) noexcept
{
    const std::size_t n = narrow_ascii_8(in, out);
    // The second half is tried only after a full first half, so the count stays an unbroken
    // prefix.
    return n == 8 ? 8 + narrow_ascii_8(in + 8, out + 8) : n;
}

inline std::size_t narrow_ascii_blocks(const wide_char* in, char* out, std::size_t blocks) noexcept
{
    std::size_t done = 0;
    while (done != blocks && narrow_ascii_16(in + 16 * done, out + 16 * done) == 16)
        ++done;
    return done;
}

inline std::size_t encode_pairs_4(const wide_char* in, char* out) noexcept
{
    std::size_t n = 0;
    // The result counts pairs: four of them are 8 units in and 16 bytes out.
    for (std::uint32_t bytes; n < 4 && surrogate_pair(in + 2 * n, bytes); ++n)
        std::memcpy(out + 4 * n, &bytes, sizeof bytes);
    return n;
}

inline std::size_t encode_mixed_8(const wide_char* in, char*& out, bool& ascii) noexcept
{
    std::size_t n = 0;
    ascii = true;
    for (; n < 8 && (static_cast<std::uint16_t>(in[n]) & 0xF800) != 0xD800; ++n) {
        ascii = ascii && static_cast<std::uint16_t>(in[n]) < 0x80;
        out = put_bmp_unit(static_cast<std::uint16_t>(in[n]), out);
    }
    // A surrogate cuts the block short, so the flag holds only for eight ASCII units, which sends
    // encode_blocks back to its ASCII path.
    ascii = ascii && n == 8;
    return n;
}

inline std::size_t encode_mixed_tail(const wide_char* block, std::size_t from, char*& out) noexcept
{
    // With 3 units left in the source, `from` is 5 and block[5] to block[7] are encoded.
    std::size_t k = from;
    for (; k < 8 && (static_cast<std::uint16_t>(block[k]) & 0xF800) != 0xD800; ++k)
        out = utf8_put_code_point(static_cast<std::uint16_t>(block[k]), out);
    return k - from;
}

inline void encode_short_blocks(const wide_char*& cursor, const wide_char* end, char*& pos,
                                std::size_t& room) noexcept
{
    const auto unit = [&](std::ptrdiff_t k) { return static_cast<std::uint16_t>(cursor[k]); };
    // The OR reaches 0x80 only if one of the four units does, so four ASCII units in a row end the
    // run. 41 42 43 E9 gives EB, and the 41 is encoded alone. Only the first unit is held below
    // 0x800, since the others are tested when their turn comes.
    while (end - cursor >= 4 && room >= 4 && unit(0) < 0x800 &&
           (unit(0) | unit(1) | unit(2) | unit(3)) >= 0x80) {
        char* const out = put_bmp_unit(unit(0), pos);
        room -= static_cast<std::size_t>(out - pos);
        pos = out;
        ++cursor;
    }
}

} // namespace quarn::narrowio::detail::transcode_runs

#endif
