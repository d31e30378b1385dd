#ifndef QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF16_AVX512_HPP
#define QUARN_NARROWIO_DETAIL_TRANSCODE_TO_UTF16_AVX512_HPP

#include <quarn/narrowio/detail/codecs.hpp>
#include <quarn/narrowio/detail/transcode_to_utf8_avx512.hpp>

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

// A wide form of the alphabetic loop of decode_blocks, beside the SSE2 one,
// for a processor with AVX-512 and its compress (VBMI2), chosen at run time.
// The SSE2 loop takes a word at a time and branches at the space after it,
// where the words' lengths make the branch hard to predict; this one takes 32
// bytes of words and spaces at once.

namespace quarn::narrowio::detail::transcode_runs {

// ASCII and two-byte letters, 32 bytes at a time while 33 bytes of source and
// 32 units of room remain. Each byte is decoded in a lane of its own as if it
// began a sequence, with the byte after it; the lanes of the bytes that begin
// one are compressed together and stored whole, 32 units, of which those past
// the kept ones are written again by whatever comes next. The run stops at
// the first byte that is neither ASCII nor part of a well-formed two-byte
// letter; a letter begun at a block's last byte ends at the byte after it.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] [[gnu::noinline]] inline void
decode_two_byte_blocks_avx512(const char*& cursor_ref, const char* end, wide_char*& pos_ref,
                              std::size_t& room_ref) noexcept
{
    const char* cursor = cursor_ref;
    wide_char* pos = pos_ref;
    const char* const last = end - 33;
    wide_char* const limit = pos + (room_ref - 32);
    for (;;) {
        const __m512i bytes = _mm512_cvtepu8_epi16(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const void*>(cursor))));
        const __m512i next = _mm512_cvtepu8_epi16(_mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(static_cast<const void*>(cursor + 1))));
        const __mmask32 ascii = _mm512_cmplt_epu16_mask(bytes, _mm512_set1_epi16(0x80));
        const __mmask32 lead = _mm512_cmplt_epu16_mask(
            _mm512_sub_epi16(bytes, _mm512_set1_epi16(0xC2)), _mm512_set1_epi16(0xE0 - 0xC2));
        const __mmask32 next_continues = _mm512_cmpeq_epi16_mask(
            _mm512_and_si512(next, _mm512_set1_epi16(0xC0)), _mm512_set1_epi16(0x80));
        const std::uint32_t letters = static_cast<std::uint32_t>(lead & next_continues);
        const std::uint32_t starts = static_cast<std::uint32_t>(ascii) | letters;
        // A byte is good where it begins a unit or is the second of a letter.
        // None is both, so the good prefix never ends within a letter but for
        // one that begins at the last byte and ends past the block, taken whole.
        const std::uint32_t bad = ~(starts | (letters << 1));
        const std::size_t n = bad == 0 ? 32 : static_cast<std::size_t>(__builtin_ctz(bad));
        const std::uint32_t kept = n == 32 ? starts : starts & ((std::uint32_t{1} << n) - 1);
        const __m512i letter_units =
            _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(bytes, _mm512_set1_epi16(0x1F)), 6),
                            _mm512_and_si512(next, _mm512_set1_epi16(0x3F)));
        const __m512i decoded =
            _mm512_mask_mov_epi16(bytes, static_cast<__mmask32>(letters), letter_units);
        _mm512_storeu_si512(pos,
                            _mm512_maskz_compress_epi16(static_cast<__mmask32>(kept), decoded));
        pos += __builtin_popcount(kept);
        cursor += n == 32 ? 32 + (letters >> 31) : n;
        if (n != 32 || cursor > last || pos > limit)
            break;
    }
    room_ref -= static_cast<std::size_t>(pos - pos_ref);
    cursor_ref = cursor;
    pos_ref = pos;
}

} // namespace quarn::narrowio::detail::transcode_runs

#endif
