#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF8_AVX512_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF8_AVX512_HPP

#include <quarn/narrowio/detail/codecs.hpp>

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

// A wide form of encode_short_blocks, beside the SSE2 one, for a processor
// with AVX-512 and its byte compress (VBMI2), chosen at run time. The SSE2
// form closes each hole that an ASCII unit leaves with a branch of its own,
// and in prose the words' lengths make those branches hard to predict; the
// compress closes every hole of a block at once.

namespace quarn::narrowio::detail::transcode_runs {

// Read from the run-time library's record of the processor, filled before any
// constructor of ours runs.
inline bool has_compress_blocks() noexcept
{
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
}

// The units of encode_short_blocks, below U+0800, 32 at a time while 32 units
// of source and 64 bytes of room remain, stopping where that form stops: at a
// wider unit, and at four ASCII units in a row. Each unit is made into two
// bytes in its lane, ASCII itself and a hole, and the bytes kept are
// compressed together and stored whole, 64 bytes, of which those past the
// kept ones are written again by whatever comes next.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] [[gnu::noinline]] inline void
encode_short_blocks_avx512(const wide_char*& cursor_ref, const wide_char* end, char*& pos_ref,
                           std::size_t& room_ref) noexcept
{
    const wide_char* cursor = cursor_ref;
    char* pos = pos_ref;
    const wide_char* const last = end - 32;
    char* const limit = pos + (room_ref - 64);
    const __m512i ascii_top = _mm512_set1_epi16(0x7F);
    const __m512i two_top = _mm512_set1_epi16(0x7FF);
    const __m512i lead_bits = _mm512_set1_epi16(0xC0);
    const __m512i trail_bits = _mm512_set1_epi16(0x3F);
    const __m512i continuation = _mm512_set1_epi16(0x80);
    // The top bit of each byte kept: the first of every lane, and the second
    // of a lane of two bytes.
    const __m512i first_kept = _mm512_set1_epi16(0x0080);
    const __m512i both_kept = _mm512_set1_epi16(static_cast<short>(0x8080));
    for (;;) {
        const __m512i v = _mm512_loadu_si512(cursor);
        const __mmask32 two = _mm512_cmpgt_epu16_mask(v, ascii_top);
        const __mmask32 longer = _mm512_cmpgt_epu16_mask(v, two_top);
        const __m512i lead =
            _mm512_mask_mov_epi16(v, two, _mm512_or_si512(_mm512_srli_epi16(v, 6), lead_bits));
        const __m512i trail = _mm512_or_si512(_mm512_and_si512(v, trail_bits), continuation);
        const __m512i bytes = _mm512_or_si512(lead, _mm512_slli_epi16(trail, 8));
        __mmask64 keep = _mm512_movepi8_mask(_mm512_mask_mov_epi16(first_kept, two, both_kept));
        const std::uint32_t ascii = ~static_cast<std::uint32_t>(two);
        const std::uint32_t pairs = ascii & (ascii >> 1);
        const std::uint32_t stop = static_cast<std::uint32_t>(longer) | (pairs & (pairs >> 2));
        std::size_t n = 32;
        if (stop != 0) {
            n = static_cast<std::size_t>(__builtin_ctz(stop));
            keep &= (std::uint64_t{1} << (2 * n)) - 1;
        }
        _mm512_storeu_si512(pos, _mm512_maskz_compress_epi8(keep, bytes));
        pos += __builtin_popcountll(keep);
        cursor += n;
        if (n != 32 || cursor > last || pos > limit)
            break;
    }
    room_ref -= static_cast<std::size_t>(pos - pos_ref);
    cursor_ref = cursor;
    pos_ref = pos;
}

} // namespace quarn::narrowio::detail::transcode_runs

#endif
