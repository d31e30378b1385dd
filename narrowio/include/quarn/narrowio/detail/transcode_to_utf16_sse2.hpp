#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF16_SSE2_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF16_SSE2_HPP

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode_sse2.hpp>

#include <cstddef>

// The blocks of a conversion from UTF-8 to UTF-16 in SSE2 registers. The plain
// form, transcode_to_utf16_plain.hpp, has the same functions with the same
// signatures.

namespace quarn::narrowio::detail::transcode_runs {

inline bool ascii_block(const char* in) noexcept
{
    return _mm_movemask_epi8(load_block(in)) == 0;
}

inline std::size_t widen_ascii_16(const char* in, wide_char* out) noexcept
{
    const __m128i v = load_block(in);
    const __m128i zero = _mm_setzero_si128();
    store_block(out, _mm_unpacklo_epi8(v, zero));
    store_block(out + 8, _mm_unpackhi_epi8(v, zero));
    const auto non_ascii = static_cast<unsigned>(_mm_movemask_epi8(v));
    return non_ascii == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(non_ascii));
}

// Whole blocks of ASCII, as long as there are `blocks` of them; returns how
// many were converted. A loop of its own, so that ASCII text runs as fast as
// the memory lets it.
inline std::size_t widen_ascii_blocks(const char* in, wide_char* out, std::size_t blocks) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    std::size_t done = 0;
    // Four blocks at a time with one test, then one at a time.
    for (; blocks - done >= 4; done += 4, in += 64, out += 64) {
        const __m128i a = load_block(in);
        const __m128i b = load_block(in + 16);
        const __m128i c = load_block(in + 32);
        const __m128i d = load_block(in + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
            break;
        store_block(out, _mm_unpacklo_epi8(a, zero));
        store_block(out + 8, _mm_unpackhi_epi8(a, zero));
        store_block(out + 16, _mm_unpacklo_epi8(b, zero));
        store_block(out + 24, _mm_unpackhi_epi8(b, zero));
        store_block(out + 32, _mm_unpacklo_epi8(c, zero));
        store_block(out + 40, _mm_unpackhi_epi8(c, zero));
        store_block(out + 48, _mm_unpacklo_epi8(d, zero));
        store_block(out + 56, _mm_unpackhi_epi8(d, zero));
    }
    for (; done != blocks; ++done, in += 16, out += 16) {
        const __m128i v = load_block(in);
        if (_mm_movemask_epi8(v) != 0)
            break;
        store_block(out, _mm_unpacklo_epi8(v, zero));
        store_block(out + 8, _mm_unpackhi_epi8(v, zero));
    }
    return done;
}

// Bytes that each make one unit by themselves: ASCII, and, as U+FFFD, every
// byte that cannot start a sequence or starts one that the next byte already
// breaks. The prefix of such bytes ends at a lead byte followed by a
// continuation byte, and before a lead byte that ends the block, whose
// follower it cannot see. Ill-formed text such as random bytes is made mostly
// of them.
inline std::size_t decode_single_bytes_16(const char* in, wide_char* out) noexcept
{
    const __m128i v = load_block(in);
    const __m128i zero = _mm_setzero_si128();
    // Bytes compare as signed: 80..BF is -128..-65, C2..F4 is -62..-12.
    const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    const __m128i lead =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-11)));
    const auto leads = static_cast<unsigned>(_mm_movemask_epi8(lead));
    const auto followed = static_cast<unsigned>(_mm_movemask_epi8(continuation)) >> 1;
    const unsigned starts = (leads & followed) | (leads & 0x8000);
    const __m128i non_ascii = _mm_cmplt_epi8(v, zero);
    const __m128i replacement = lanes16(0xFFFD);
    const __m128i low = _mm_unpacklo_epi8(non_ascii, non_ascii);
    const __m128i high = _mm_unpackhi_epi8(non_ascii, non_ascii);
    store_block(out, _mm_or_si128(_mm_andnot_si128(low, _mm_unpacklo_epi8(v, zero)),
                                  _mm_and_si128(low, replacement)));
    store_block(out + 8, _mm_or_si128(_mm_andnot_si128(high, _mm_unpackhi_epi8(v, zero)),
                                      _mm_and_si128(high, replacement)));
    return starts == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(starts));
}

// The two-byte letters at even offsets of a block (lead C2..DF, then a
// continuation): returns their bytes and writes their units, and past them
// whatever. `in` has a whole block.
[[gnu::always_inline]] inline unsigned decode_two_byte_8(const char* in, wide_char* out) noexcept
{
    const __m128i v = load_block(in);
    // A lane of lead and continuation, masked to 80C2..80DF, moves by the
    // addition to the top of the signed range, which one comparison finds.
    const __m128i pair =
        _mm_cmpgt_epi16(_mm_add_epi16(_mm_and_si128(v, lanes16(0xC0FF)), lanes16(0x7FFF - 0x80DF)),
                        lanes16(0x7FFF - 0x80DF + 0x80C1));
    store_block(out, _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, lanes16(0x1F)), 6),
                                  _mm_and_si128(_mm_srli_epi16(v, 8), lanes16(0x3F))));
    return static_cast<unsigned>(__builtin_ctz(~static_cast<unsigned>(_mm_movemask_epi8(pair))));
}

// Four-byte sequences at every offset divisible by four, as surrogate pairs.
inline std::size_t decode_four_byte_4(const char* in, wide_char* out) noexcept
{
    const __m128i v = load_block(in);
    const __m128i form =
        _mm_cmpeq_epi32(_mm_and_si128(v, lanes32(0xC0C0C0F8)), lanes32(0x808080F0));
    const __m128i cp = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, lanes32(0x07)), 18),
                     _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(v, 8), lanes32(0x3F)), 12)),
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(v, 16), lanes32(0x3F)), 6),
                     _mm_and_si128(_mm_srli_epi32(v, 24), lanes32(0x3F))));
    // Past U+FFFF and up to U+10FFFF: the offset from U+10000 fits 20 bits.
    const __m128i offset = _mm_sub_epi32(cp, lanes32(0x10000));
    const __m128i in_range = _mm_cmpeq_epi32(_mm_srli_epi32(offset, 20), _mm_setzero_si128());
    const __m128i high = _mm_or_si128(_mm_srli_epi32(offset, 10), lanes32(0xD800));
    const __m128i low = _mm_or_si128(_mm_and_si128(offset, lanes32(0x3FF)), lanes32(0xDC00));
    store_block(out, _mm_or_si128(high, _mm_slli_epi32(low, 16)));
    return leading_quads(static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(form, in_range))));
}

} // namespace quarn::narrowio::detail::transcode_runs

#endif
